/*
 * Runs WQL queries against WMI over COM and turns each returned object into a row of named
 * properties, each with its CIM type and raw variant; conversion into values is left to portable
 * code. WinWmi::connect first initialises COM once through ensure_com. It then creates a locator,
 * connects to the namespace, sets the proxy blanket and hands the services pointer to a
 * WinWmiService. exec_query pulls rows one at a time under a per-row wait read from the limit
 * source, read_row walks one object's non-system properties, and convert_value with convert_array
 * copies each VARIANT into a RawVariant.
 */
#include "platform/win32/win_wmi.h"

#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <vector>

#include "platform/win32/owners.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"
#include "platform/win32/windows_api.h"

namespace quilmor::win32 {
namespace {

// IEnumWbemClassObject::Next ran out of time before a row came: a success
// code with no row, which without this check would read as the end.
constexpr HRESULT kRowTimedOut = 0x40004;  // WBEM_S_TIMEDOUT

// Owns one BSTR, either built from UTF-8 text or empty and filled through put(); put() frees any
// earlier string first, so reusing an out-parameter does not leak.
class Bstr {
 public:
  explicit Bstr(std::string_view text) {
    const std::wstring wide = to_wide(text);
    value_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  }
  Bstr() = default;
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(value_); }
  BSTR get() const { return value_; }
  BSTR* put() {
    SysFreeString(value_);
    value_ = nullptr;
    return &value_;
  }

 private:
  BSTR value_ = nullptr;
};

// Owns one VARIANT: initialised to empty, and cleared on destruction so that any string or array a
// call wrote into it is released.
class Variant {
 public:
  Variant() { VariantInit(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(&value_); }
  VARIANT* get() { return &value_; }

 private:
  VARIANT value_;
};

// The length comes from SysStringLen, so embedded NULs are copied too; a null BSTR, which COM
// allows for an empty string, gives empty text.
std::string text_of(BSTR text) {
  if (text == nullptr) return {};
  return from_wide_lossy(std::wstring_view(text, SysStringLen(text)));
}

// Declared ahead because convert_value and convert_array call each other for array values.
RawVariant convert_array(VARTYPE element_type, SAFEARRAY* array);

// One value of type `vt` stored at `data`: a VARIANT's union (every member
// starts at the same address) or one element of a SAFEARRAY.
RawVariant convert_value(VARTYPE vt, const void* data) {
  RawVariant raw;
  switch (vt) {
    case VT_EMPTY:
      return variant_of(VariantType::kEmpty);
    case VT_NULL:
      return variant_of(VariantType::kNull);
    case VT_BSTR:
      raw.type = VariantType::kBstr;
      raw.text = text_of(*static_cast<const BSTR*>(data));
      return raw;
    case VT_I1:
      raw.type = VariantType::kI1;
      raw.signed_value = *static_cast<const signed char*>(data);
      return raw;
    case VT_I2:
      raw.type = VariantType::kI2;
      raw.signed_value = *static_cast<const SHORT*>(data);
      return raw;
    case VT_I4:
    case VT_INT:
      raw.type = VariantType::kI4;
      raw.signed_value = *static_cast<const LONG*>(data);
      return raw;
    case VT_I8:
      raw.type = VariantType::kI8;
      raw.signed_value = *static_cast<const LONGLONG*>(data);
      return raw;
    case VT_UI1:
      raw.type = VariantType::kUi1;
      raw.unsigned_value = *static_cast<const BYTE*>(data);
      return raw;
    case VT_UI2:
      raw.type = VariantType::kUi2;
      raw.unsigned_value = *static_cast<const USHORT*>(data);
      return raw;
    case VT_UI4:
    case VT_UINT:
      raw.type = VariantType::kUi4;
      raw.unsigned_value = *static_cast<const ULONG*>(data);
      return raw;
    case VT_UI8:
      raw.type = VariantType::kUi8;
      raw.unsigned_value = *static_cast<const ULONGLONG*>(data);
      return raw;
    case VT_R4:
      raw.type = VariantType::kR4;
      raw.real_value = *static_cast<const FLOAT*>(data);
      return raw;
    case VT_R8:
      raw.type = VariantType::kR8;
      raw.real_value = *static_cast<const DOUBLE*>(data);
      return raw;
    case VT_BOOL:
      raw.type = VariantType::kBool;
      raw.bool_bits =
          static_cast<std::uint16_t>(*static_cast<const VARIANT_BOOL*>(data));
      return raw;
    case VT_UNKNOWN:
      return variant_of(VariantType::kUnknown);
    case VT_DISPATCH:
      return variant_of(VariantType::kDispatch);
    case VT_CY:
      raw.type = VariantType::kCy;
      raw.signed_value = static_cast<const CY*>(data)->int64;
      return raw;
    case VT_ERROR:
      raw.type = VariantType::kError;
      raw.signed_value = *static_cast<const SCODE*>(data);
      return raw;
    default:
      break;
  }
  // An element type combined with VT_ARRAY, such as VT_ARRAY | VT_BSTR for a string array; the
  // union then holds a SAFEARRAY pointer. A by-reference array is not read and falls through.
  if ((vt & VT_ARRAY) != 0 && (vt & VT_BYREF) == 0) {
    return convert_array(static_cast<VARTYPE>(vt & VT_TYPEMASK),
                         *static_cast<SAFEARRAY* const*>(data));
  }
  // A nested variant, and every kind the port has no name for (dates,
  // decimals, references): all are refused by the conversion alike.
  return variant_of(VariantType::kVariant);
}

// Byte size of one element of each kind convert_value can read. 0 marks a kind an array may not
// hold, and convert_array refuses it.
std::size_t element_size(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
      return 8;
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(void*);
    default:
      return 0;
  }
}

// A null array and an array whose upper bound is below its lower bound both give an empty list.
// Otherwise the data is locked, each element is read at its offset, and the lock is released. For
// example, bounds 0 and 2 with 4-byte elements read three values at offsets 0, 4 and 8.
RawVariant convert_array(VARTYPE element_type, SAFEARRAY* array) {
  RawVariant raw;
  raw.type = VariantType::kArray;
  if (array == nullptr) return raw;
  const std::size_t size = element_size(element_type);
  // WMI arrays are one-dimensional; anything else is not a property value.
  if (SafeArrayGetDim(array) != 1 || size == 0 || array->cbElements != size) {
    return variant_of(VariantType::kVariant);
  }
  LONG lower = 0;
  LONG upper = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(array, 1, &upper))) {
    return variant_of(VariantType::kVariant);
  }
  void* data = nullptr;
  if (upper < lower) return raw;
  if (FAILED(SafeArrayAccessData(array, &data))) {
    return variant_of(VariantType::kVariant);
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  const auto count = static_cast<std::size_t>(upper - lower) + 1;
  for (std::size_t i = 0; i < count; ++i) {
    raw.elements.push_back(convert_value(element_type, bytes + i * size));
  }
  SafeArrayUnaccessData(array);
  return raw;
}

RawVariant convert_variant(const VARIANT& value) {
  // A by-reference variant holds a pointer rather than the value, so it is refused. Otherwise
  // llVal's address is the start of the union, which convert_value reads according to vt.
  if ((value.vt & VT_BYREF) != 0) return variant_of(VariantType::kVariant);
  return convert_value(value.vt, &value.llVal);
}

// The thread's error object of a failed call: fetched so that it does not
// linger, then dropped.
void discard_error_info() {
  ComPtr<IErrorInfo> info;
  (void)GetErrorInfo(0, info.put());
}

// Collects the object's non-system properties in enumeration order. EndEnumeration runs both on
// failure and at the normal end, so the enumeration is closed before every return after it began.
Result<RawRow> read_row(IWbemClassObject& object) {
  HRESULT hr = object.BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY);
  if (FAILED(hr)) return error_from_hresult(hr);
  RawRow row;
  for (;;) {
    Bstr name;
    Variant value;
    CIMTYPE cim_type = 0;
    // Each pass declares a fresh Bstr and Variant, so the previous name and value are released
    // before Next writes new ones.
    hr = object.Next(0, name.put(), value.get(), &cim_type, nullptr);
    if (hr == WBEM_S_NO_MORE_DATA) break;
    if (FAILED(hr)) {
      object.EndEnumeration();
      return error_from_hresult(hr);
    }
    row.push_back(RawProperty{text_of(name.get()),
                              static_cast<std::uint32_t>(cim_type),
                              convert_variant(*value.get())});
  }
  object.EndEnumeration();
  return row;
}

class WinWmiService : public WmiService {
 public:
  // The limit source is held by reference and read at each query, so a changed limit applies to
  // the next query.
  WinWmiService(ComPtr<IWbemServices> services, const WaitLimitSource& limits)
      : services_(std::move(services)), limits_(limits) {}

  Result<std::vector<RawRow>> exec_query(std::string_view wql) override {
    const Bstr language("WQL");
    const Bstr query(wql);
    ComPtr<IEnumWbemClassObject> rows;
    // Forward-only with return-immediately makes the call return at once; rows are then fetched
    // through Next, which is where the per-row wait applies.
    HRESULT hr = services_->ExecQuery(
        language.get(), query.get(),
        WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
        rows.put());
    if (FAILED(hr)) {
      discard_error_info();
      return error_from_hresult(hr);
    }
    // A provider that never answers would otherwise hold the run for good.
    const auto limit = limits_.current().wmi_row;
    // The limit's count becomes Next's timeout, which WMI takes in milliseconds.
    const LONG row_wait = static_cast<LONG>(limit.count());
    std::vector<RawRow> result;
    for (;;) {
      ComPtr<IWbemClassObject> object;
      ULONG returned = 0;
      // One object per call. A timeout counts as a success code, so it is tested only after
      // FAILED.
      hr = rows->Next(row_wait, 1, object.put(), &returned);
      if (FAILED(hr)) {
        discard_error_info();
        return error_from_hresult(hr);
      }
      if (hr == kRowTimedOut) {
        return Error{ErrorKind::kIo, "WBEM_S_TIMEDOUT"};
      }
      if (returned == 0) break;  // WBEM_S_FALSE: the end of the rows
      auto row = read_row(*object.get());
      // The first row that cannot be read fails the whole query, and the rows already read are
      // dropped.
      if (!row) return row.error();
      result.push_back(std::move(row).value());
    }
    return result;
  }

 private:
  ComPtr<IWbemServices> services_;
  const WaitLimitSource& limits_;
};

}  // namespace

WinWmi::WinWmi(const WaitLimitSource& limits) : limits_(limits) {}

// Undoes only an initialisation this object counted as its own; one made by a different apartment
// choice is left alone.
WinWmi::~WinWmi() {
  if (uninitialize_) CoUninitialize();
}

// The first outcome is cached, failure included, so a failed initialisation is never retried and a
// successful one is never repeated.
bool WinWmi::ensure_com() {
  if (com_ready_) return *com_ready_;
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // S_FALSE: already initialised on this thread, which is as good.
  // RPC_E_CHANGED_MODE: someone chose another apartment first; COM is
  // usable all the same, but that initialisation is not ours to undo.
  if (init == S_OK || init == S_FALSE) {
    // Under COM's rules, S_OK and S_FALSE must each be balanced by a CoUninitialize, which is why
    // one flag covers both.
    uninitialize_ = true;
  } else if (init != RPC_E_CHANGED_MODE) {
    com_ready_ = false;
    return false;
  }
  // Process-wide security with impersonation level. It can be set only once per process, which is
  // why RPC_E_TOO_LATE also counts as ready.
  const HRESULT security = CoInitializeSecurity(
      nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  // RPC_E_TOO_LATE: the process security is already set.
  com_ready_ = SUCCEEDED(security) || security == RPC_E_TOO_LATE;
  return *com_ready_;
}

std::unique_ptr<WmiService> WinWmi::connect(std::string_view wmi_namespace) {
  if (!ensure_com()) return nullptr;
  ComPtr<IWbemLocator> locator;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWbemLocator, locator.put_void()))) {
    return nullptr;
  }
  const Bstr path(wmi_namespace);
  ComPtr<IWbemServices> services;
  // Null user and password connect as the current user, and WBEM_FLAG_CONNECT_USE_MAX_WAIT bounds
  // how long the connection may take.
  if (FAILED(locator->ConnectServer(path.get(), nullptr, nullptr, nullptr,
                                    WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr,
                                    nullptr, services.put()))) {
    discard_error_info();
    return nullptr;
  }
  // Sets authentication and impersonation on the services proxy itself, which every later
  // ExecQuery goes through; if it fails, no service is returned.
  if (FAILED(
          CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE,
                            nullptr, RPC_C_AUTHN_LEVEL_CALL,
                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
    return nullptr;
  }
  // The service keeps a reference to the same limit source, so that source must outlive both this
  // object and the service.
  return std::make_unique<WinWmiService>(std::move(services), limits_);
}

}  // namespace quilmor::win32
