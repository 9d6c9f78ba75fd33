// Connection points of a server's objects: an object that fires events derives from
// ConnectionPointContainer, adds one connection point per outgoing interface when it is
// constructed, lists IConnectionPointContainer in its interface table and fires through the
// point:
//
//   class Thing : public IThing, public wxp::com::ConnectionPointContainer {
//     Thing() { add_connection_point(DIID__ThingEvents); }
//     ... WXP_INTERFACE_ENTRY(Thing, IConnectionPointContainer) ...
//     connection_point(DIID__ThingEvents)->fire(DISPID_CHANGED, args, 1);
//   };
//
// A connection point belongs to its object: its AddRef and Release count on the object, so a
// client that holds a point (to unadvise later) keeps the object alive. Sinks may be advised,
// unadvised and fired to from any thread; firing works on a snapshot of the sinks, so a sink may
// unadvise itself or others while it is called.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "ocidl.h"
#include "oleauto.h"
#include "wxp/com_ptr.h"
#include "wxp/module_frame.h"

namespace wxp::com {

namespace detail {

// A snapshot enumerator over owned references (IEnumConnectionPoints, IEnumConnections); the
// derived class supplies Next.
template <class Derived, class Itf, class Elem, const IID *Iid>
class SnapshotEnum : public Itf {
 public:
  static const InterfaceEntry *interfaces() {
    static const InterfaceEntry table[] = {
        {Iid, &cast_to<Derived, Itf>, nullptr},
        WXP_INTERFACE_TABLE_END,
    };
    return table;
  }

  std::vector<Elem> items;
  size_t position = 0;

  static HRESULT make(std::vector<Elem> items, size_t position, Itf **out) {
    *out = nullptr;
    Object<Derived> *e = nullptr;
    HRESULT hr = Object<Derived>::create_instance(&e);
    if (FAILED(hr)) return hr;
    e->items = std::move(items);
    e->position = position;
    return e->QueryInterface(*Iid, reinterpret_cast<void **>(out));
  }

  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    size_t left = items.size() - position;
    position += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(Itf **out) override {
    if (!out) return E_POINTER;
    return make(items, position, out);
  }
};

struct Connection {
  ComPtr<IUnknown> sink;  // the interface of the point's IID, as the sink answered it
  DWORD cookie;
};

class ConnectionEnum : public SnapshotEnum<ConnectionEnum, IEnumConnections, Connection, &IID_IEnumConnections> {
 public:
  HRESULT STDMETHODCALLTYPE Next(ULONG count, CONNECTDATA *out, ULONG *fetched) override {
    if (fetched) *fetched = 0;
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    for (; n < count && position < items.size(); ++n, ++position) {
      out[n].pUnk = items[position].sink.get();
      out[n].pUnk->AddRef();
      out[n].dwCookie = items[position].cookie;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
};

class ConnectionPointEnum
    : public SnapshotEnum<ConnectionPointEnum, IEnumConnectionPoints, ComPtr<IConnectionPoint>,
                          &IID_IEnumConnectionPoints> {
 public:
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint **out, ULONG *fetched) override {
    if (fetched) *fetched = 0;
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    for (; n < count && position < items.size(); ++n, ++position) {
      out[n] = items[position].get();
      out[n]->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
};

}  // namespace detail

// One outgoing interface of an object and the sinks advised to it.
class ConnectionPoint final : public IConnectionPoint {
 public:
  ConnectionPoint(IConnectionPointContainer *owner, const IID &iid) : owner_(owner), iid_(iid) {}
  ConnectionPoint(const ConnectionPoint &) = delete;
  ConnectionPoint &operator=(const ConnectionPoint &) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
      *ppv = static_cast<IConnectionPoint *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID *out) override {
    if (!out) return E_POINTER;
    *out = iid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer **out) override {
    if (!out) return E_POINTER;
    *out = owner_;
    owner_->AddRef();
    return S_OK;
  }
  // The sink must answer the point's IID; it is kept with that interface until Unadvise.
  HRESULT STDMETHODCALLTYPE Advise(IUnknown *sink, DWORD *cookie) override {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    ComPtr<IUnknown> itf;
    if (FAILED(sink->QueryInterface(iid_, itf.receive_void())) || !itf) return CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(lock_);
    do {
      *cookie = next_cookie_++;
    } while (*cookie == 0 || sinks_.count(*cookie));
    sinks_.emplace(*cookie, std::move(itf));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    ComPtr<IUnknown> gone;
    {
      std::lock_guard lock(lock_);
      auto it = sinks_.find(cookie);
      if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
      gone = std::move(it->second);
      sinks_.erase(it);
    }
    // Released outside the lock: the sink's last release may call back into this point.
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections **out) override {
    if (!out) return E_POINTER;
    std::vector<detail::Connection> items;
    {
      std::lock_guard lock(lock_);
      for (auto &[cookie, sink] : sinks_) items.push_back({sink, cookie});
    }
    return detail::ConnectionEnum::make(std::move(items), 0, out);
  }

  // The sinks advised now, each with a reference.
  std::vector<ComPtr<IUnknown>> sinks() const {
    std::vector<ComPtr<IUnknown>> out;
    std::lock_guard lock(lock_);
    out.reserve(sinks_.size());
    for (auto &[cookie, sink] : sinks_) out.push_back(sink);
    return out;
  }
  size_t sink_count() const {
    std::lock_guard lock(lock_);
    return sinks_.size();
  }

  // Calls method `id` of a dispatch interface on every sink, with `args` in the order the
  // method declares them (COM receives them last first). A failing sink does not stop the
  // others; the result is S_OK, or the first sink's failure.
  HRESULT fire(DISPID id, const VARIANT *args = nullptr, UINT count = 0) const {
    std::vector<VARIANT> reversed(count);
    for (UINT i = 0; i < count; ++i) reversed[i] = args[count - 1 - i];  // borrowed copies, not cleared
    DISPPARAMS params{count ? reversed.data() : nullptr, nullptr, count, 0};
    HRESULT result = S_OK;
    for (const ComPtr<IUnknown> &sink : sinks()) {
      auto *disp = static_cast<IDispatch *>(sink.get());
      HRESULT hr = disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
  }

 private:
  IConnectionPointContainer *owner_;
  IID iid_;
  mutable std::mutex lock_;  // guards sinks_ and next_cookie_
  std::map<DWORD, ComPtr<IUnknown>> sinks_;
  DWORD next_cookie_ = 1;
};

// The container side: the object's connection points, one per outgoing interface.
class ConnectionPointContainer : public IConnectionPointContainer {
 public:
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints **out) override {
    if (!out) return E_POINTER;
    std::vector<ComPtr<IConnectionPoint>> items;
    for (auto &p : points_) items.emplace_back(p.get());
    return detail::ConnectionPointEnum::make(std::move(items), 0, out);
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint **out) override {
    if (!out) return E_POINTER;
    *out = connection_point(iid);
    if (!*out) return CONNECT_E_NOCONNECTION;
    (*out)->AddRef();
    return S_OK;
  }

  // The point of an outgoing interface, borrowed; nullptr when the object has none.
  ConnectionPoint *connection_point(REFIID iid) const {
    for (auto &p : points_) {
      IID own;
      p->GetConnectionInterface(&own);
      if (own == iid) return p.get();
    }
    return nullptr;
  }

 protected:
  ConnectionPointContainer() = default;
  ~ConnectionPointContainer() = default;
  // Adds the point of an outgoing interface; only while the object is being constructed.
  ConnectionPoint &add_connection_point(const IID &iid) {
    points_.push_back(std::make_unique<ConnectionPoint>(static_cast<IConnectionPointContainer *>(this), iid));
    return *points_.back();
  }

 private:
  std::vector<std::unique_ptr<ConnectionPoint>> points_;
};

}  // namespace wxp::com
