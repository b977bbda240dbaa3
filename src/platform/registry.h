// The registry store: keys and values with Windows registry semantics, kept
// in one SQLite database per hive (machine.db, user.db) in the registry
// folder. Key paths use "\\" between key names, compare case-insensitively
// and keep the case of their creation. Writes are atomic and several
// processes may use a store at once. A store that cannot be read (for
// example a file that is not a database) is reported on stderr and behaves
// as an empty store that refuses writes; the file is left untouched.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegistryHive { LocalMachine, CurrentUser };

// Value types, numbered as Windows numbers them.
enum class RegistryType { String = 1, MultiString = 7 };

// The folder that holds the hives: the setting registry_dir, else
// $XDG_STATE_HOME/downloader/registry (default ~/.local/state/...).
std::string RegistryFolder();

class RegistryKey {
 public:
  // Fails (empty optional) when the key does not exist.
  static std::optional<RegistryKey> Open(RegistryHive hive, std::string_view path);
  // Opens the key, creating it and its missing parents.
  static std::optional<RegistryKey> Create(RegistryHive hive, std::string_view path);
  // Removes a key with its subkeys and values. False when it did not exist.
  static bool Delete(RegistryHive hive, std::string_view path);

  // Empty optional when the value is missing or of another type.
  std::optional<std::string> ReadString(std::string_view name) const;
  std::optional<std::vector<std::string>> ReadMultiString(std::string_view name) const;
  std::optional<RegistryType> ValueType(std::string_view name) const;

  bool WriteString(std::string_view name, std::string_view value);
  bool WriteMultiString(std::string_view name, const std::vector<std::string>& values);
  bool DeleteValue(std::string_view name);

  std::vector<std::string> ValueNames() const;
  std::vector<std::string> SubkeyNames() const;

  RegistryHive hive() const { return hive_; }
  // The key's path as stored (case of creation).
  const std::string& path() const { return path_; }

 private:
  RegistryKey(RegistryHive hive, std::string path) : hive_(hive), path_(std::move(path)) {}
  RegistryHive hive_;
  std::string path_;
};

}  // namespace platform
