// Batches of registry calls that take effect together.
//
// A batch belongs to the thread that begins it: between begin_registry_batch() and
// commit_registry_batch() every registry call of that thread runs inside one write transaction
// per hive it touches. Other threads and processes see none of the batch until it is committed
// (their writes to those hives wait for it), and a batch that is abandoned, or whose thread or
// process ends, leaves the store as it was. A failing call inside the batch undoes only itself.
// The transactions hold each touched hive's write lock until the batch ends, so a batch is for a
// series of writes (an import), not for long-lived use. Batches do not nest.
#pragma once
#include "wxp/registry.h"

namespace wxp {

// ERROR_BUSY when the thread has a batch in force already.
WXP_API LSTATUS begin_registry_batch();
// Commits each hive's transaction; on a failure the rest is rolled back and its status returned.
// ERROR_INVALID_FUNCTION when the thread has no batch in force.
WXP_API LSTATUS commit_registry_batch();
// Rolls the batch back; nothing when none is in force.
WXP_API void abandon_registry_batch();

// Abandons its batch unless it was committed.
class RegistryBatch {
 public:
  RegistryBatch() = default;
  ~RegistryBatch() {
    if (active_) abandon_registry_batch();
  }
  RegistryBatch(const RegistryBatch &) = delete;
  RegistryBatch &operator=(const RegistryBatch &) = delete;
  [[nodiscard]] LSTATUS begin() {
    LSTATUS st = begin_registry_batch();
    active_ = st == ERROR_SUCCESS;
    return st;
  }
  [[nodiscard]] LSTATUS commit() {
    active_ = false;
    return commit_registry_batch();
  }

 private:
  bool active_ = false;
};

}  // namespace wxp
