#pragma once
// A set of related file changes written together: every old content is read
// first, the new contents are written in order, and the first failure puts
// back what was already written. Site configuration and the mail settings use
// it, so that a failed test of the new files leaves the old ones in force.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace ajan {

// One pending file change. Each entry is written with its final mode, owner
// and group already on the temporary file, so a secret never lies on disk
// readable by others, not even between the write and a later chmod.
struct change {
  std::string path;
  std::optional<std::string> data;  // absent: delete the file
  std::string old;                  // contents found when the set was applied
  bool existed = false;             // the file was readable then
  mode_t mode = 0644;
  std::optional<uid_t> owner;  // absent: the agent's own (root)
  std::optional<gid_t> group;
};

// Writes <path>.tmp with the mode, owner and group, syncs it and renames it
// over path. Throws metin::Hata; the temporary file is gone after a failure.
void writeAtomicOwned(const std::string& path, const std::string& data, mode_t mode,
                      std::optional<uid_t> owner, std::optional<gid_t> group);

struct changeSet {
  std::vector<change> changes;

  change& add(std::string path, std::string data, mode_t mode = 0644) {
    changes.push_back(change{std::move(path), std::move(data), {}, false, mode, {}, {}});
    return changes.back();
  }
  change& remove(std::string path) {
    changes.push_back(change{std::move(path), std::nullopt, {}, false, 0644, {}, {}});
    return changes.back();
  }

  // The first change with exactly that path differs from the disk: a
  // deletion of a readable file, or new contents that the file lacks.
  bool changedPath(const std::string& path) const;
  // Any change differs from the disk.
  bool anyChanged() const;
  // Reads every old content, then writes in order; on the first failure the
  // changes before it are rolled back and the error is thrown (metin::Hata).
  void apply();
  // Puts back every old content (with the change's mode, owner and group)
  // and removes what did not exist; errors are ignored.
  void rollback() const;
};

}  // namespace ajan
