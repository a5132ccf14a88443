// The package's immediate custom action EncodeSettings: reads the public
// properties named by QuilmorSettingNames and sets QuilmorSettingsHex to
// "NAME=HEX NAME=HEX ...", each value's UTF-8 bytes as lower-case hex
// digits; WriteSettings then runs the agent's exe with
// "--install-settings-hex [QuilmorSettingsHex]".
//
// Why: a value put into a command line as "NAME=[NAME]" is split again by
// the exe's command-line rules, where a backslash before a quote escapes
// it and a quote ends the argument: "Zq9\" swallowed the settings after it
// and a crafted value set another one. Hex digits and "=" mean the same
// under every quoting rule, and the exe decodes them back byte for byte.
//
// The property names come from the package, so this file holds no list of
// its own. An empty property is left out (the exe keeps its line). The
// values are read here and pass to the exe on the same command line as
// before, no longer: nothing is written to a file or the registry, and
// QuilmorSettingsHex is in MsiHiddenProperties, as the secrets it holds.
#include <windows.h>
// The Windows Installer's API needs windows.h first.
#include <msi.h>
#include <msiquery.h>

#include <string>

namespace {

constexpr const wchar_t* kNamesProperty = L"QuilmorSettingNames";
constexpr const wchar_t* kEncodedProperty = L"QuilmorSettingsHex";
// A command line holds 32,767 characters; the rest is left for the exe's
// path and the flag.
constexpr std::size_t kMaxEncoded = 30000;

// Overwrites a copy of a secret before its memory goes back to the heap.
template <typename Text>
void wipe(Text& text) {
  if (!text.empty()) {
    SecureZeroMemory(text.data(), text.size() * sizeof(text[0]));
  }
  text.clear();
}

bool get_property(MSIHANDLE install, const std::wstring& name,
                  std::wstring& value) {
  value.assign(256, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD size = static_cast<DWORD>(value.size());
    const UINT status =
        MsiGetPropertyW(install, name.c_str(), value.data(), &size);
    if (status == ERROR_SUCCESS) {
      value.resize(size);
      return true;
    }
    if (status != ERROR_MORE_DATA) break;
    // The size excludes the final NUL; the property may have grown since.
    wipe(value);
    value.assign(static_cast<std::size_t>(size) + 1, L'\0');
  }
  wipe(value);
  return false;
}

// An error the log shows, and a message box when the install has a UI.
void report_error(MSIHANDLE install, const std::wstring& text) {
  const MSIHANDLE record = MsiCreateRecord(1);
  if (record == 0) return;
  MsiRecordSetStringW(record, 0, text.c_str());
  MsiProcessMessage(
      install,
      static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR),
      record);
  MsiCloseHandle(record);
}

// False for text that is not UTF-16 (a lone surrogate).
bool to_utf8(const std::wstring& text, std::string& utf8) {
  utf8.clear();
  if (text.empty()) return true;
  const int length = static_cast<int>(text.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length,
                          nullptr, 0, nullptr, nullptr);
  if (size <= 0) return false;
  utf8.assign(static_cast<std::size_t>(size), '\0');
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length,
                             utf8.data(), size, nullptr, nullptr) == size;
}

void append_hex(std::wstring& out, const std::string& bytes) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
}

UINT encode_settings(MSIHANDLE install) {
  std::wstring names;
  if (!get_property(install, kNamesProperty, names) || names.empty()) {
    report_error(install, L"[X] El paquete no nombra sus ajustes (" +
                              std::wstring(kNamesProperty) +
                              L"): no se instala nada.");
    return ERROR_INSTALL_FAILURE;
  }
  std::wstring encoded;
  std::wstring value;
  std::string utf8;
  std::size_t start = 0;
  while (start <= names.size()) {
    std::size_t end = names.find(L';', start);
    if (end == std::wstring::npos) end = names.size();
    const std::wstring name = names.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    if (!get_property(install, name, value)) {
      report_error(install, L"[X] No se pudo leer la propiedad " + name +
                                L": no se instala nada.");
      wipe(encoded);
      return ERROR_INSTALL_FAILURE;
    }
    if (value.empty()) continue;
    const bool text = to_utf8(value, utf8);
    wipe(value);
    if (!text) {
      report_error(install, L"[X] El valor de " + name +
                                L" no es texto Unicode válido: no se "
                                L"instala nada.");
      wipe(encoded);
      return ERROR_INSTALL_FAILURE;
    }
    if (!encoded.empty()) encoded += L' ';
    encoded += name;
    encoded += L'=';
    append_hex(encoded, utf8);
    wipe(utf8);
  }
  if (encoded.size() > kMaxEncoded) {
    report_error(install,
                 L"[X] Los ajustes son demasiado largos para la línea de "
                 L"órdenes del agente: no se instala nada.");
    wipe(encoded);
    return ERROR_INSTALL_FAILURE;
  }
  // Set even when empty, so that nothing a caller put there goes on.
  const UINT status =
      MsiSetPropertyW(install, kEncodedProperty, encoded.c_str());
  wipe(encoded);
  if (status != ERROR_SUCCESS) {
    report_error(install,
                 L"[X] No se pudieron preparar los ajustes para el "
                 L"agente: no se instala nada.");
    return ERROR_INSTALL_FAILURE;
  }
  return ERROR_SUCCESS;
}

}  // namespace

extern "C" __declspec(dllexport) UINT
    __stdcall EncodeSettings(MSIHANDLE install) {
  return encode_settings(install);
}
