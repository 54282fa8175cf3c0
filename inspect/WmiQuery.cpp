#include "inspect/WmiQuery.h"

#include <algorithm>
#include <new>

#include "foundation/ProtectedLiteral.h"
#include "inspect/InspectText.h"
#include "texts/inspect_texts.h"

namespace {

constexpr LONG kLastArrayIndex = 519;

// A BSTR for one call; running out of memory ends the caller's work.
class Bstr {
public:
    explicit Bstr(const std::wstring& text) : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
        if (!value_) throw std::bad_alloc();
    }
    ~Bstr() { SysFreeString(value_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR Get() const { return value_; }

private:
    BSTR value_;
};

}  // namespace

void AppendVariantText(const VARIANT& value, std::wstring& out) {
    switch (value.vt) {
        case VT_BSTR:
            if (value.bstrVal) out.append(value.bstrVal, SysStringLen(value.bstrVal));
            break;
        case VT_I4: out += FormatLiteralW(lit::ProfileIntegerPattern, static_cast<long>(value.lVal)); break;
        case VT_UI4: out += FormatLiteralW(lit::ProfileUnsignedPattern, static_cast<unsigned long>(value.ulVal)); break;
        case VT_UI1: out += FormatLiteralW(lit::ProfileBytePattern, static_cast<unsigned>(value.bVal)); break;
        case VT_BOOL: out += RevealLiteralW(value.boolVal == VARIANT_TRUE ? lit::ProfileTrue : lit::ProfileFalse); break;
        case VT_ARRAY | VT_BSTR: {
            LONG lower = 0, upper = -1;
            if (!value.parray || SafeArrayGetDim(value.parray) != 1 ||
                FAILED(SafeArrayGetLBound(value.parray, 1, &lower)) ||
                FAILED(SafeArrayGetUBound(value.parray, 1, &upper)) || upper < lower)
                break;
            BSTR first = nullptr;
            if (SUCCEEDED(SafeArrayGetElement(value.parray, &lower, &first)) && first) {
                out.append(first, SysStringLen(first));
                SysFreeString(first);
            }
            break;
        }
        case VT_ARRAY | VT_I4: {
            LONG lower = 0, upper = -1;
            if (!value.parray || SafeArrayGetDim(value.parray) != 1 ||
                FAILED(SafeArrayGetLBound(value.parray, 1, &lower)) ||
                FAILED(SafeArrayGetUBound(value.parray, 1, &upper)))
                break;
            upper = std::min(upper, kLastArrayIndex);
            for (LONG index = lower; index <= upper; ++index) {
                LONG element = 0;
                if (SUCCEEDED(SafeArrayGetElement(value.parray, &index, &element)))
                    out += FormatLiteralW(lit::ProfileIntegerPattern, static_cast<long>(element));
            }
            break;
        }
        default: break;
    }
}

CWmiQuery::CWmiQuery() { Connect(RevealLiteralW(lit::ProfileNamespace)); }

CWmiQuery::CWmiQuery(const std::wstring& namespaceText) { Connect(namespaceText); }

void CWmiQuery::Connect(const std::wstring& namespaceText) {
    const HRESULT initialized = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    comInitialized_ = SUCCEEDED(initialized);
    if (!comInitialized_ && initialized != RPC_E_CHANGED_MODE) return;
    // A second call in the same process fails harmlessly.
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                         EOAC_NONE, nullptr);
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                locator.PutVoid())))
        return;
    const Bstr name(namespaceText);
    if (FAILED(locator->ConnectServer(name.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.Put()))) {
        services.Reset();
        return;
    }
    CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

CWmiQuery::~CWmiQuery() {
    enumerator.Reset();
    current.Reset();
    services.Reset();
    locator.Reset();
    if (comInitialized_) CoUninitialize();
}

int CWmiQuery::QueryProperty(const std::wstring& className, const std::wstring& property, std::wstring& out) {
    const std::wstring query = RevealLiteralW(lit::ProfileQueryPrefix) + className;
    if (!services) return 0;
    int result = 0;
    const Bstr language(RevealLiteralW(lit::ProfileQueryLanguage));
    const Bstr text(query);
    if (SUCCEEDED(services->ExecQuery(language.Get(), text.Get(), WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY,
                                      nullptr, enumerator.Put())) &&
        enumerator) {
        ULONG returned = 0;
        if (SUCCEEDED(enumerator->Next(WBEM_INFINITE, 1, current.Put(), &returned)) && returned == 1 && current) {
            VARIANT value;
            VariantInit(&value);
            if (SUCCEEDED(current->Get(property.c_str(), 0, &value, nullptr, nullptr))) {
                AppendVariantText(value, out);
                VariantClear(&value);
                result = 1;
            }
        }
    }
    enumerator.Reset();
    current.Reset();
    return result;
}
