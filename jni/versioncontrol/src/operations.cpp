#include "operations.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "client.h"
#include "text.h"
#include "wxp/scoped_bstr.h"
#include "wxp/scoped_handle.h"
#include "wxp/utf.h"

namespace farnholt {
namespace {

// A named argument that is inserted into a command text.
struct Argument {
  const char *name;
  std::string_view value;
};

constexpr int kMaxLinkSteps = 32;

// Appends a refusal for every argument that holds a double quote or a line break; true when all
// are safe.
bool check_arguments(VersiloClient &c, std::initializer_list<Argument> args) {
  bool safe = true;
  for (const Argument &a : args) {
    if (argument_is_safe(a.value)) continue;
    c.last_error_text += "Refused argument " + std::string(a.name) + " (double quote or line break): " +
                         std::string(a.value) + "\r\n";
    safe = false;
  }
  return safe;
}

constexpr char kNotConnected[] = "Not connected to Versilo: the command was not run.\r\n";

template <class Build>
Outcome run_catalogue(const CatalogueRow &row, std::initializer_list<Argument> args, Build &&build) {
  VersiloClient &c = client();
  c.last_error_text.clear();
  Outcome out{-1, row.preset};
  if (!check_arguments(c, args)) {
    out.status = row.failed;
    return out;
  }
  if (!c.connected) {
    c.last_error_text += kNotConnected;
    out.status = row.failed;
    return out;
  }
  std::string text = build(c);
  if (c.run_command(text, out.output)) {
    out.status = row.tests_aborted && out.output.find("aborted") != std::string::npos ? 1 : 0;
  } else {
    out.status = row.failed;
    c.last_error_text += row.failure_message;
    c.last_error_text += text;
  }
  return out;
}

// A command made of a fixed head and one quoted path.
template <size_t N>
Outcome path_command(const CatalogueRow &row, const char (&head)[N], std::string_view path) {
  return run_catalogue(row, {{"path", path}}, [&](VersiloClient &) { return std::string(head) + quote(path); });
}

const CatalogueRow kCheckIn{"CheckIn failed! OVI Low Level Command Error:\r\n",
                            "Error: Versictl CheckIn Command not executed", false, 1};
const CatalogueRow kAddToSrc{"Add to source failed! OVI Low Level Command Error:\r\n", "", false, 1};
const CatalogueRow kCheckOut{"CheckOut failed! OVI Low Level Command Error:\r\n", "", false, 1};
const CatalogueRow kCommand{"Command failed! OVI Low Level Command Error:\r\n", "", false, 1};
const CatalogueRow kAdd{"Add to source failed! OVI Low Level Command Error:\r\n", "", false, 1};
const CatalogueRow kMkDir{"Make dir failed! OVI Low Level Command Error:\r\n", "", false, 1};
const CatalogueRow kUndoCheckOut{"UndoCheckOut failed! OVI Low Level Command Error:\r\n",
                                 "Error: versictl undocheckout Command not executed", false, 1};
const CatalogueRow kListRecursive{"Iversictl ls -recursive failed! OVI Low Level Command Error:\r\n",
                                  "Error: versictl ls -recursive Command not executed", false, 1};
const CatalogueRow kRmname{"IVersictl rmname failed! Can't launch commandline:\r\n",
                           "Error: versictl rmname Command not executed", true, 2};
const CatalogueRow kMove{"IVersictl mv failed! Can't launch commandline:\r\n", "Error: versictl mv Command not executed",
                         true, 2};
const CatalogueRow kSetActivity{"IVersictl setactivity failed! Can't launch commandline:\r\n",
                                "Error: versictl setactivity Command not executed", true, 2};
const CatalogueRow kDump{"GetDump failed! Can't launch commandline:\r\n", "Error: versictl describe Command not executed",
                         true, 2};
const CatalogueRow kDescribe{"GetComponentRootPathFromDBID failed! Can't launch commandline:\r\n",
                             "Error: versictl describe dbid Command not executed", true, 2};
const CatalogueRow kDiffPred{"DifferencesPredecessor failed! Can't launch commandline:\r\n",
                             "Error: Versictl Diff Pred Command not executed", true, 1};
const CatalogueRow kUpdatePrint{"UpdatePrintSnapshot failed! Can't launch commandline:\r\n",
                                "Error: Versictl Update Print log Null Command not executed", true, 1};
const CatalogueRow kActivities{"getActivities failed! Can't launch commandline:\r\n",
                               "Error: Versictl lsact Command not executed", true, 2};
const CatalogueRow kOid{"GetVSLObjectID failed! Can't launch commandline:\r\n",
                        "Error: versictl describe Command not executed", true, 2};
const CatalogueRow kVobFamily{"GetVobTagFromVobOID failed! Can't launch commandline:\r\n",
                              "Error: versictl lsvob Command not executed", true, 2};
const CatalogueRow kVobTags{"GetVobTags failed! Can't launch commandline:\r\n", "Error: versictl lsvob Command not executed",
                            true, 2};
const CatalogueRow kViewTags{"GetViewTags failed! Can't launch commandline:\r\n",
                             "Error: versictl lsview Command not executed", true, 2};
const CatalogueRow kProjRoot{"GetAppPathFromDirOIDAtViewVobPath failed! Can't launch commandline:\r\n",
                             "Error: versictl describe Command not executed", true, 2};
const CatalogueRow kStream{"GetStream failed! Can't launch commandline:\r\n", "Error: Versictl lsstream Command not executed",
                           true, 1};
const CatalogueRow kProjectTag{"GetOrbitProjectTag failed! Can't launch commandline:\r\n",
                               "Error: Versictl describe -fmt orbitProject Command not executed", true, 1};
const CatalogueRow kIStreamTag{"GetOrbitIntegStreamTag failed! Can't launch commandline:\r\n",
                               "Error: Versictl describe -fmt orbitIStream Command not executed", true, 1};

}  // namespace

Outcome check_in(std::string_view path) { return path_command(kCheckIn, "ci -nc -ptime -identical ", path); }
Outcome add_to_source(std::string_view path) { return path_command(kAddToSrc, "mkelem -nc -ci -ptime ", path); }
Outcome check_out(std::string_view path, bool reserved) {
  return reserved ? path_command(kCheckOut, "co -reserved -nc -ptime ", path)
                  : path_command(kCheckOut, "co -unreserved -nc -ptime ", path);
}
// The command is sent as it is given: running it is the operation's job.
Outcome command(std::string_view text) {
  return run_catalogue(kCommand, {}, [&](VersiloClient &) { return std::string(text); });
}
Outcome add(std::string_view path, bool keep_checked_out) {
  return keep_checked_out ? path_command(kAdd, "mkelem -mkpath -co -nc -ptime ", path)
                          : path_command(kAdd, "mkelem -mkpath -ci -nc -ptime ", path);
}
Outcome make_dir(std::string_view path, bool make_path) {
  return make_path ? path_command(kMkDir, "mkdir -mkpath -nc ", path) : path_command(kMkDir, "mkdir -nco -nc ", path);
}
Outcome undo_check_out(std::string_view path) { return path_command(kUndoCheckOut, "unco -rm ", path); }
Outcome list_recursive(std::string_view path) { return path_command(kListRecursive, "ls -recurse ", path); }
Outcome remove_name(std::string_view path) { return path_command(kRmname, "rmname ", path); }
Outcome move(std::string_view from, std::string_view to) {
  return run_catalogue(kMove, {{"from", from}, {"to", to}},
                       [&](VersiloClient &) { return "mv " + quote(from) + " " + quote(to); });
}
Outcome set_activity(std::string_view view, std::string_view activity) {
  return run_catalogue(kSetActivity, {{"view", view}, {"activity", activity}},
                       [&](VersiloClient &) { return "setactivity -view " + quote(view) + " " + quote(activity); });
}
Outcome dump(std::string_view path) {
  return run_catalogue(kDump, {{"path", path}}, [&](VersiloClient &c) {
    c.refresh_separator();
    return "dump " + quote(std::string(path) + c.separator) + " ";
  });
}
Outcome describe(std::string_view object_id) {
  return run_catalogue(kDescribe, {{"object id", object_id}},
                       [&](VersiloClient &) { return "describe -short " + quote_if_needed(object_id); });
}
Outcome diff_predecessor(std::string_view path) { return path_command(kDiffPred, "diff -pred ", path); }
Outcome update_print_snapshot(std::string_view path) {
  return path_command(kUpdatePrint, "update -print -log :nul ", path);
}
Outcome get_activities(std::string_view view) {
  return run_catalogue(kActivities, {{"view", view}},
                       [&](VersiloClient &) { return "lsact -fmt \"%[title]p\t%n\n\" -view " + quote_if_needed(view); });
}
Outcome get_oid(std::string_view path) {
  return run_catalogue(kOid, {{"path", path}},
                       [&](VersiloClient &) { return "describe -fmt \"%On\" " + quote(path) + " "; });
}
Outcome get_vob_family(std::string_view vob_object_id) {
  return run_catalogue(kVobFamily, {{"vob object id", vob_object_id}},
                       [&](VersiloClient &) { return "lsvob -short -family " + quote_if_needed(vob_object_id); });
}
Outcome get_vob_tags() {
  return run_catalogue(kVobTags, {}, [](VersiloClient &) { return std::string("lsvob -short"); });
}
Outcome get_view_tags() {
  return run_catalogue(kViewTags, {}, [](VersiloClient &) { return std::string("lsview"); });
}
Outcome get_project_root(std::string_view object_id, std::string_view vob) {
  return run_catalogue(kProjRoot, {{"object id", object_id}, {"vob", vob}}, [&](VersiloClient &) {
    return "describe -short " + quote_if_needed("oid:" + std::string(object_id) + "@" + std::string(vob)) + " ";
  });
}
Outcome get_stream(std::string_view view) {
  return run_catalogue(kStream, {{"view", view}},
                       [&](VersiloClient &) { return "lsstream -fmt %Xn -view " + quote_if_needed(view); });
}
Outcome get_orbit_project_tag(std::string_view stream) {
  return run_catalogue(kProjectTag, {{"stream", stream}},
                       [&](VersiloClient &) { return "describe -fmt \"%[project]p\" " + quote(stream) + " "; });
}
Outcome get_orbit_integration_stream_tag(std::string_view project, std::string_view project_vob) {
  return run_catalogue(kIStreamTag, {{"project", project}, {"project vob", project_vob}}, [&](VersiloClient &) {
    return "describe -fmt \"%[istream]p\" " +
           quote("project:" + std::string(project) + "@\\" + std::string(project_vob)) + " ";
  });
}

int verify_diff(std::string_view path) {
  VersiloClient &c = client();
  c.last_error_text.clear();
  if (!check_arguments(c, {{"path", path}})) return -1;
  std::string line = quote_if_needed(c.bin_folder + "versictl") + " diff -pred " + quote_if_needed(path);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION process{};
  std::string writable = line;
  if (!CreateProcessA(nullptr, writable.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                      &startup, &process)) {
    c.last_error_text += "VerifyDifferences failed! Can't launch commandline:\r\n" + line;
    return -1;
  }
  wxp::ScopedHandle thread(process.hThread);
  wxp::ScopedHandle child(process.hProcess);
  WaitForSingleObject(child.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.get(), &code);
  return static_cast<int>(code);
}

namespace {

int element_status_step(VersiloClient &c, std::string_view path, int steps) {
  if (!check_arguments(c, {{steps == 0 ? "path" : "link target", path}}))
    return steps == 0 ? kStatusNone : kStatusNotElement;
  std::string listing;
  if (!c.run_command("ls -directory -s " + quote(path), listing)) return kStatusNone;
  if (auto status = element_status_of_listing(listing, c.separator)) return *status;

  std::string link_text;
  if (!c.run_command("describe -fmt \"%[slink_text]Tp\" " + quote(path), link_text) || link_text.empty())
    return kStatusNotElement;
  std::optional<std::string> target = link_target(listing, link_text);
  if (!target) return kStatusNotElement;
  if (steps + 1 > kMaxLinkSteps) {
    c.last_error_text += "Symbolic link chain longer than 32 links: " + std::string(path) + "\r\n";
    return kStatusNotElement;
  }
  return element_status_step(c, *target, steps + 1);
}

}  // namespace

int element_status(std::string_view path) {
  VersiloClient &c = client();
  c.last_error_text.clear();
  if (!c.connected) {
    c.last_error_text += kNotConnected;
    return kStatusNone;
  }
  return element_status_step(c, path, 0);
}

int start_bulk_status(std::string_view quoted_paths) {
  VersiloClient &c = client();
  c.last_error_text.clear();
  if (!c.connected) {
    c.bulk.reset();
    c.last_error_text += kNotConnected;
    return -1;
  }
  return c.bulk.start(quoted_paths, c.separator, c.runner(), c.last_error_text);
}

int bulk_status(std::string_view path) { return client().bulk.lookup(path); }

std::string view_info(std::string_view path) {
  static const std::string kNotInView = "Not in a Versilo View \n";
  (void)CoInitialize(nullptr);
  wxp::ComPtr<IUnknown> unknown;
  if (FAILED(CoCreateInstance(CLSID_OviApplication, nullptr,
                              CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                              unknown.receive_void())))
    return kNotInView;
  if (FAILED(OleRun(unknown.get()))) return kNotInView;
  wxp::ComPtr<IOviApplication> app;
  if (FAILED(unknown->QueryInterface(IID_IOviApplication, app.receive_void()))) return kNotInView;
  wxp::ScopedBstr bpath(wxp::utf8_to_utf16(path));
  wxp::ComPtr<IOviView> view;
  if (FAILED(app->get_View(bpath.get(), view.receive())) || !view) return kNotInView;
  wxp::ScopedBstr tag;
  VARIANT_BOOL snapshot = VARIANT_FALSE;
  VARIANT_BOOL orbit = VARIANT_FALSE;
  if (FAILED(view->get_TagName(tag.receive())) || FAILED(view->get_IsSnapShot(&snapshot)) ||
      FAILED(view->get_IsOrbitView(&orbit)))
    return kNotInView;
  return " Tag: " + wxp::utf16_to_utf8(tag.view()) + " \n" + " View attributes: " +
         (snapshot ? " snapshot " : " dynamic ") + (orbit ? " orbitview " : " non ") + " \n";
}

int set_file_writeable(std::string_view path) {
  (void)client();
  return SetFileAttributesA(std::string(path).c_str(), FILE_ATTRIBUTE_NORMAL) ? 0 : 1;
}

int set_file_read_only(std::string_view path) {
  (void)client();
  return SetFileAttributesA(std::string(path).c_str(), FILE_ATTRIBUTE_READONLY) ? 0 : 1;
}

std::string mount_points(std::string_view device) {
  (void)client();
  constexpr DWORD kSize = 26000;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kSize]);
  if (!buffer) return {};
  std::string name(device);
  DWORD n = QueryDosDeviceA(name.empty() ? nullptr : name.c_str(), buffer.get(), kSize);
  if (n == 0) return {};
  std::string result;
  for (DWORD pos = 0; pos < n && buffer[pos] != '\0';) {
    std::string_view entry(buffer.get() + pos, strnlen(buffer.get() + pos, n - pos));
    result.append(entry);
    result.push_back('\n');
    pos += DWORD(entry.size()) + 1;
  }
  return result;
}

// An empty name when the volume cannot be queried (the buffer is not filled then).
std::string file_system(std::string_view root) {
  (void)client();
  char name[MAX_PATH + 1] = {};
  GetVolumeInformationA(std::string(root).c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH);
  return std::string(name);
}

}  // namespace farnholt
