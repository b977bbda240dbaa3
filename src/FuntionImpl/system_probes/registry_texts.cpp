/*
 * Wraps single registry reads and writes, opening the key anew for each call.
 */
#include "FuntionImpl/system_probes/registry_texts.h"

#include "platform/text.h"

std::string ReadRegString(platform::RegistryHive root, std::string_view subkey,
                          std::string_view value_name) {
  auto key = platform::RegistryKey::Open(root, subkey);
  if (!key) return {};
  auto value = key->ReadString(value_name);
  // An overlong value is dropped whole rather than cut, so callers cannot tell it from a missing
  // one.
  if (!value || platform::Utf16Units(*value) > 129) return {};
  return *value;
}

bool WriteRegString(platform::RegistryHive root, std::string_view subkey,
                    std::string_view value_name, std::string_view text) {
  auto key = platform::RegistryKey::Create(root, subkey);
  // WriteString runs only if the key could be opened or created.
  return key && key->WriteString(value_name, text);
}
