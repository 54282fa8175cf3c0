#include "machine/BootToolRecorder.h"

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdarg>
#include <cwctype>

#include "foundation/ProtectedLiteral.h"
#include "foundation/TextUtils.h"
#include "framework/TextConvert.h"
#include "texts/recorders_texts.h"

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr std::size_t kNameColumn = 24;  // the listing's values start in this column

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return static_cast<wchar_t>(towlower(c)); });
    return text;
}

bool Same(const std::wstring& a, const char* literal) { return _wcsicmp(a.c_str(), RevealLiteralW(literal)) == 0; }

// Whether `word` is one of the space-separated words of a protected list.
bool InList(const std::wstring& word, const char* list) {
    const std::wstring words = L" " + Text(list) + L" ";
    return words.find(L" " + Lower(word) + L" ") != std::wstring::npos;
}

ToolRun Answer(int code, const std::wstring& output) { return ToolRun{code, output}; }
ToolRun Failed(const char* saying) { return Answer(kFailed, Text(saying)); }
ToolRun Done() { return Answer(kDone, Text(lit::RecSaysDone)); }

// A GUID in braces, lower case, or a well-known word in braces.
bool IsIdentifier(const std::wstring& text) {
    if (text.size() < 3 || text.front() != L'{' || text.back() != L'}') return false;
    const std::wstring inner = text.substr(1, text.size() - 2);
    if (inner.size() == 36) {
        for (std::size_t i = 0; i < inner.size(); ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? inner[i] != L'-' : !iswxdigit(inner[i])) return false;
        }
        return true;
    }
    return std::all_of(inner.begin(), inner.end(), [](wchar_t c) { return iswalpha(c) != 0; });
}

std::wstring NewIdentifier() {
    GUID guid{};
    CoCreateGuid(&guid);
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return Lower(text);
}

std::wstring TypeTitle(const std::wstring& type) {
    if (Same(type, lit::RecTypeBootmgr)) return Text(lit::RecTitleBootmgr);
    if (Same(type, lit::RecTypeOsLoader)) return Text(lit::RecTitleOsLoader);
    if (Same(type, lit::RecTypeDevice)) return Text(lit::RecTitleDevice);
    if (Same(type, lit::RecTypeBootSector)) return Text(lit::RecTitleBootSector);
    if (Same(type, lit::RecTypeResume)) return Text(lit::RecTitleResume);
    if (Same(type, lit::RecTypeStartup)) return Text(lit::RecTitleStartup);
    return Text(lit::RecTitleObject);
}

std::wstring Padded(const std::wstring& name) {
    return name.size() >= kNameColumn ? name + L' ' : name + std::wstring(kNameColumn - name.size(), L' ');
}

std::vector<std::wstring> Words(const std::wstring& text) {
    std::vector<std::wstring> words;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t space = text.find(L' ', start);
        const std::size_t end = space == std::wstring::npos ? text.size() : space;
        if (end > start) words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::wstring JoinWords(const std::vector<std::wstring>& words) {
    std::wstring text;
    for (const std::wstring& word : words) text += (text.empty() ? L"" : L" ") + word;
    return text;
}

void SetElement(BootStoreObject& object, const std::wstring& name, const std::wstring& value) {
    for (auto& [existing, stored] : object.elements) {
        if (existing == name) {
            stored = value;
            return;
        }
    }
    object.elements.emplace_back(name, value);
}

void DeleteElement(BootStoreObject& object, const std::wstring& name) {
    std::erase_if(object.elements, [&](const auto& element) { return element.first == name; });
}

// One store command being answered: the store it works on and the arguments after the options.
class BootTool {
public:
    explicit BootTool(BootStoreFiles& files) : files_(files) {}

    ToolRun Run(std::vector<std::wstring> args) {
        // The /store option may stand anywhere; it names the store file the command works on.
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (Same(args[i], lit::RecOptStore)) {
                storePath_ = args[i + 1];
                args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
                break;
            }
        }
        if (args.empty()) args.push_back(Text(lit::RecCmdEnum));
        const std::wstring command = args[0];
        args.erase(args.begin());

        if (Same(command, lit::RecCmdCreateStore)) return CreateStore(args);
        if (Same(command, lit::RecCmdExport)) return Export(args);
        if (Same(command, lit::RecCmdImport)) return Import(args);
        if (!Load()) return Failed(lit::RecSaysStoreNotOpened);
        if (Same(command, lit::RecCmdEnum)) return Enum(args);
        ToolRun run = Failed(lit::RecSaysBadParameters);
        if (Same(command, lit::RecCmdCreate)) run = Create(args);
        else if (Same(command, lit::RecCmdSet)) run = Set(args);
        else if (Same(command, lit::RecCmdDeleteValue)) run = DeleteValue(args);
        else if (Same(command, lit::RecCmdDelete)) run = Delete(args);
        else if (Same(command, lit::RecCmdDisplayOrder)) run = List(Text(lit::RecElementDisplayOrder), args);
        else if (Same(command, lit::RecCmdBootSequence)) run = List(Text(lit::RecElementBootSequence), args);
        else if (Same(command, lit::RecCmdDefault)) run = Default(args);
        else if (Same(command, lit::RecCmdTimeout)) run = Timeout(args);
        if (run.exitCode == kDone && !Save()) return Answer(kFailed, FormatLiteralW(lit::RecSaysStoreUnwritable, StoreName().c_str()));
        return run;
    }

private:
    bool SystemStore() const { return storePath_.empty() || files_.IsSystemStore(storePath_); }
    std::wstring StoreName() const { return storePath_; }

    bool Load() {
        std::string text;
        const bool read = SystemStore() ? files_.ReadSystemStore(text) : files_.ReadFileText(storePath_, text);
        return read && store_.Parse(text);
    }
    bool Save() {
        const std::string text = store_.Text();
        return SystemStore() ? files_.WriteSystemStore(text) : files_.WriteFileText(storePath_, text);
    }

    // The object an identifier names; {default} stands for the boot manager's default entry.
    BootStoreObject* Resolve(const std::wstring& id) {
        const std::wstring lower = Lower(id);
        if (lower == Text(lit::RecIdDefault)) {
            BootStoreObject* manager = store_.Find(Text(lit::RecIdBootmgr));
            const std::wstring* target = manager ? manager->Find(Text(lit::RecElementDefault)) : nullptr;
            return target ? store_.Find(*target) : nullptr;
        }
        return store_.Find(lower);
    }

    ToolRun CreateStore(const std::vector<std::wstring>& args) {
        if (args.size() != 1) return Failed(lit::RecSaysBadParameters);
        if (files_.FileExists(args[0])) return Answer(kFailed, FormatLiteralW(lit::RecSaysStoreExists, args[0].c_str()));
        if (!files_.WriteFileText(args[0], SimulatedBootStore{}.Text()))
            return Answer(kFailed, FormatLiteralW(lit::RecSaysStoreUnwritable, args[0].c_str()));
        return Done();
    }

    // /export and /import work on the system store only.
    ToolRun Export(const std::vector<std::wstring>& args) {
        if (!storePath_.empty()) return Failed(lit::RecSaysStoreOnlySystem);
        if (args.size() != 1) return Failed(lit::RecSaysBadParameters);
        std::string text;
        if (!files_.ReadSystemStore(text)) return Failed(lit::RecSaysStoreNotOpened);
        if (!files_.WriteFileText(args[0], text)) return Answer(kFailed, FormatLiteralW(lit::RecSaysExportFailed, args[0].c_str()));
        return Done();
    }

    ToolRun Import(const std::vector<std::wstring>& args) {
        if (!storePath_.empty()) return Failed(lit::RecSaysStoreOnlySystem);
        if (args.empty() || args.size() > 2 || (args.size() == 2 && !Same(args[1], lit::RecOptClean)))
            return Failed(lit::RecSaysBadParameters);
        std::string text;
        SimulatedBootStore imported;
        if (!files_.ReadFileText(args[0], text) || !imported.Parse(text)) return Failed(lit::RecSaysStoreNotOpened);
        if (!files_.WriteSystemStore(text)) return Answer(kFailed, FormatLiteralW(lit::RecSaysStoreUnwritable, args[0].c_str()));
        return Done();
    }

    ToolRun Create(const std::vector<std::wstring>& args) {
        std::size_t next = 0;
        std::wstring id;
        if (next < args.size() && !args[next].empty() && args[next][0] == L'{') {
            if (!IsIdentifier(args[next])) return Failed(lit::RecSaysBadParameters);
            id = Lower(args[next++]);
        }
        std::wstring description, type;
        bool described = false;
        while (next < args.size()) {
            const std::wstring& option = args[next];
            if (Same(option, lit::RecOptDescription) && next + 1 < args.size()) {
                description = args[next + 1];
                described = true;
                next += 2;
            } else if (Same(option, lit::RecOptApplication) && next + 1 < args.size()) {
                type = Lower(args[next + 1]);
                next += 2;
            } else if (Same(option, lit::RecOptDevice)) {
                type = Text(lit::RecTypeDevice);
                next += 1;
            } else {
                return Failed(lit::RecSaysBadParameters);
            }
        }
        // The boot manager of a new store: its well-known identifier, no type given.
        if (type.empty() && Same(id, lit::RecIdBootmgr)) type = Text(lit::RecTypeBootmgr);
        const bool knownType = Same(type, lit::RecTypeBootmgr) || Same(type, lit::RecTypeOsLoader) || Same(type, lit::RecTypeDevice) ||
                               Same(type, lit::RecTypeBootSector) || Same(type, lit::RecTypeResume) ||
                               Same(type, lit::RecTypeStartup);
        if (!described || !knownType) return Failed(lit::RecSaysBadParameters);
        if (id.empty()) id = NewIdentifier();
        if (store_.Find(id)) return Failed(lit::RecSaysEntryExists);
        BootStoreObject object{id, type, {}};
        SetElement(object, Text(lit::RecElementDescription), description);
        store_.objects.push_back(std::move(object));
        return Answer(kDone, FormatLiteralW(lit::RecSaysCreated, id.c_str()));
    }

    // A device value names a drive of the machine (partition=D:, ramdisk=[D:]\path,{options}) or the
    // boot device; a ramdisk's options entry must exist.
    bool DeviceValueValid(const std::wstring& value) {
        const std::wstring partition = Text(lit::RecDevicePartition);
        const std::wstring ramdisk = Text(lit::RecDeviceRamdisk);
        if (Same(value, lit::RecDeviceBoot)) return true;
        if (_wcsnicmp(value.c_str(), partition.c_str(), partition.size()) == 0)
            return files_.DriveExists(value.substr(partition.size()));
        if (_wcsnicmp(value.c_str(), ramdisk.c_str(), ramdisk.size()) != 0) return false;
        const std::size_t close = value.find(L']');
        const std::size_t comma = value.rfind(L',');
        if (close == std::wstring::npos || comma == std::wstring::npos || comma < close) return false;
        const std::wstring where = value.substr(ramdisk.size(), close - ramdisk.size());
        const std::wstring path = value.substr(close + 1, comma - close - 1);
        const std::wstring options = value.substr(comma + 1);
        if (path.empty() || path[0] != L'\\' || !IsIdentifier(options) || !Resolve(options)) return false;
        return Same(where, lit::RecDeviceBoot) || files_.DriveExists(where);
    }

    ToolRun Set(const std::vector<std::wstring>& args) {
        if (args.size() < 3) return Failed(lit::RecSaysBadParameters);
        BootStoreObject* object = Resolve(args[0]);
        if (!object) return Failed(lit::RecSaysNoEntry);
        const std::wstring name = Lower(args[1]);
        std::wstring value = args[2];
        for (std::size_t i = 3; i < args.size(); ++i) value += L' ' + args[i];
        if (InList(name, lit::RecFlagElements)) {
            if (InList(value, lit::RecFlagYesWords)) value = Text(lit::RecFlagYes);
            else if (InList(value, lit::RecFlagNoWords)) value = Text(lit::RecFlagNo);
            else return Failed(lit::RecSaysBadElement);
        } else if (InList(name, lit::RecDeviceElements)) {
            if (!DeviceValueValid(value)) return Failed(lit::RecSaysBadDevice);
        } else if (InList(name, lit::RecListElements)) {
            for (const std::wstring& id : Words(value))
                if (!IsIdentifier(id) || !Resolve(id)) return Failed(lit::RecSaysNoEntry);
            value = Lower(value);
        } else if (!InList(name, lit::RecOtherElements)) {
            return Failed(lit::RecSaysBadElement);
        }
        SetElement(*object, name, value);
        return Done();
    }

    ToolRun DeleteValue(const std::vector<std::wstring>& args) {
        if (args.size() != 2) return Failed(lit::RecSaysBadParameters);
        BootStoreObject* object = Resolve(args[0]);
        if (!object) return Failed(lit::RecSaysNoEntry);
        DeleteElement(*object, Lower(args[1]));
        return Done();
    }

    ToolRun Delete(const std::vector<std::wstring>& args) {
        if (args.empty()) return Failed(lit::RecSaysBadParameters);
        BootStoreObject* object = Resolve(args[0]);
        if (!object) return Failed(lit::RecSaysNoEntry);
        const std::wstring id = object->id;
        std::erase_if(store_.objects, [&](const BootStoreObject& o) { return o.id == id; });
        // The entry also leaves every list that named it.
        for (BootStoreObject& other : store_.objects) {
            for (auto& [name, value] : other.elements) {
                if (!InList(name, lit::RecListElements)) continue;
                std::vector<std::wstring> ids = Words(value);
                std::erase(ids, id);
                value = JoinWords(ids);
            }
        }
        return Done();
    }

    // /displayorder and /bootsequence: the boot manager's list of entries, replaced, added to or cut.
    ToolRun List(const std::wstring& element, const std::vector<std::wstring>& args) {
        BootStoreObject* manager = store_.Find(Text(lit::RecIdBootmgr));
        if (!manager) return Failed(lit::RecSaysNoEntry);
        std::vector<std::wstring> ids;
        enum class Mode { Replace, First, Last, Remove } mode = Mode::Replace;
        for (const std::wstring& arg : args) {
            if (Same(arg, lit::RecOptAddFirst)) mode = Mode::First;
            else if (Same(arg, lit::RecOptAddLast)) mode = Mode::Last;
            else if (Same(arg, lit::RecOptRemove)) mode = Mode::Remove;
            else if (!IsIdentifier(arg)) return Failed(lit::RecSaysBadParameters);
            else if (BootStoreObject* object = Resolve(arg)) ids.push_back(object->id);
            else return Failed(lit::RecSaysNoEntry);
        }
        if (ids.empty()) return Failed(lit::RecSaysBadParameters);
        const std::wstring* current = manager->Find(element);
        std::vector<std::wstring> list = current ? Words(*current) : std::vector<std::wstring>{};
        for (const std::wstring& id : ids) std::erase(list, id);
        switch (mode) {
            case Mode::Replace: list = ids; break;
            case Mode::First: list.insert(list.begin(), ids.begin(), ids.end()); break;
            case Mode::Last: list.insert(list.end(), ids.begin(), ids.end()); break;
            case Mode::Remove: break;
        }
        SetElement(*manager, element, JoinWords(list));
        return Done();
    }

    ToolRun Default(const std::vector<std::wstring>& args) {
        if (args.size() != 1 || !IsIdentifier(args[0])) return Failed(lit::RecSaysBadParameters);
        BootStoreObject* manager = store_.Find(Text(lit::RecIdBootmgr));
        BootStoreObject* object = Resolve(args[0]);
        if (!manager || !object) return Failed(lit::RecSaysNoEntry);
        SetElement(*manager, Text(lit::RecElementDefault), object->id);
        return Done();
    }

    ToolRun Timeout(const std::vector<std::wstring>& args) {
        if (args.size() != 1 || args[0].empty() ||
            !std::all_of(args[0].begin(), args[0].end(), [](wchar_t c) { return iswdigit(c) != 0; }))
            return Failed(lit::RecSaysBadParameters);
        BootStoreObject* manager = store_.Find(Text(lit::RecIdBootmgr));
        if (!manager) return Failed(lit::RecSaysNoEntry);
        SetElement(*manager, Text(lit::RecElementTimeout), std::to_wstring(_wtoi(args[0].c_str())));
        return Done();
    }

    void Describe(const BootStoreObject& object, std::wstring& out) const {
        const std::wstring title = TypeTitle(object.type);
        out += title + L"\r\n" + std::wstring(title.size(), L'-') + L"\r\n";
        out += Padded(Text(lit::RecElementIdentifier)) + object.id + L"\r\n";
        for (const auto& [name, value] : object.elements) {
            if (InList(name, lit::RecListElements)) {
                const std::vector<std::wstring> ids = Words(value);
                for (std::size_t i = 0; i < ids.size(); ++i)
                    out += (i == 0 ? Padded(name) : std::wstring(kNameColumn, L' ')) + ids[i] + L"\r\n";
                if (ids.empty()) out += Padded(name) + L"\r\n";
            } else {
                out += Padded(name) + value + L"\r\n";
            }
        }
        out += L"\r\n";
    }

    ToolRun Enum(const std::vector<std::wstring>& args) {
        std::wstring what;
        for (const std::wstring& arg : args) {
            if (Same(arg, lit::RecOptVerbose)) continue;
            if (!what.empty()) return Failed(lit::RecSaysBadParameters);
            what = arg;
        }
        std::wstring out;
        if (what.empty() || Same(what, lit::RecEnumActive)) {
            // The boot manager and the entries of its display order.
            if (BootStoreObject* manager = store_.Find(Text(lit::RecIdBootmgr))) {
                Describe(*manager, out);
                const std::wstring* order = manager->Find(Text(lit::RecElementDisplayOrder));
                for (const std::wstring& id : order ? Words(*order) : std::vector<std::wstring>{})
                    if (const BootStoreObject* object = store_.Find(id)) Describe(*object, out);
            }
        } else if (Same(what, lit::RecEnumAll)) {
            for (const BootStoreObject& object : store_.objects) Describe(object, out);
        } else if (IsIdentifier(what)) {
            const BootStoreObject* object = Resolve(what);
            if (!object) return Failed(lit::RecSaysNoEntry);
            Describe(*object, out);
        } else {
            return Failed(lit::RecSaysBadParameters);
        }
        return Answer(kDone, out);
    }

    BootStoreFiles& files_;
    std::wstring storePath_;
    SimulatedBootStore store_;
};

}  // namespace

const std::wstring* BootStoreObject::Find(const std::wstring& name) const {
    for (const auto& [existing, value] : elements)
        if (existing == name) return &value;
    return nullptr;
}

BootStoreObject* SimulatedBootStore::Find(const std::wstring& id) {
    const std::wstring lower = Lower(id);
    for (BootStoreObject& object : objects)
        if (object.id == lower) return &object;
    return nullptr;
}

bool SimulatedBootStore::Parse(const std::string& bytes) {
    objects.clear();
    const std::wstring text = Utf8ToWide(bytes);
    const std::wstring header = ::Text(lit::RecStoreHeader);
    const std::wstring objectPrefix = ::Text(lit::RecStoreObjectPrefix);
    std::vector<std::wstring> lines;
    SplitByChar(text, L'\n', lines);
    bool first = true;
    for (std::wstring& line : lines) {
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (first) {
            if (line != header) return false;
            first = false;
            continue;
        }
        if (line.empty()) continue;
        if (line.compare(0, objectPrefix.size(), objectPrefix) == 0) {
            const std::wstring rest = line.substr(objectPrefix.size());
            const std::size_t space = rest.find(L' ');
            if (space == std::wstring::npos) return false;
            objects.push_back({rest.substr(0, space), rest.substr(space + 1), {}});
            continue;
        }
        const std::size_t equals = line.find(L'=');
        if (objects.empty() || equals == std::wstring::npos) return false;
        objects.back().elements.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
    return !first;
}

std::string SimulatedBootStore::Text() const {
    std::wstring text = ::Text(lit::RecStoreHeader) + L"\r\n";
    for (const BootStoreObject& object : objects) {
        text += ::Text(lit::RecStoreObjectPrefix) + object.id + L' ' + object.type + L"\r\n";
        for (const auto& [name, value] : object.elements) text += name + L'=' + value + L"\r\n";
    }
    return WideToUtf8(text);
}

std::string DefaultBootStoreText(bool uefi) {
    SimulatedBootStore store;
    const std::wstring current = Text(lit::RecIdCurrent);
    BootStoreObject manager{Text(lit::RecIdBootmgr), Text(lit::RecTypeBootmgr), {}};
    manager.elements = {{Text(lit::RecElementDevice), Text(lit::RecSeedBootmgrDevice)}};
    if (uefi) manager.elements.emplace_back(Text(lit::RecElementPath), Text(lit::RecSeedBootmgrPathEfi));
    manager.elements.insert(manager.elements.end(), {{Text(lit::RecElementDescription), Text(lit::RecTitleBootmgr)},
                                                     {Text(lit::RecElementLocale), Text(lit::RecSeedLocale)},
                                                     {Text(lit::RecElementDefault), current},
                                                     {Text(lit::RecElementDisplayOrder), current},
                                                     {Text(lit::RecElementTimeout), Text(lit::RecSeedTimeout)}});
    BootStoreObject loader{current, Text(lit::RecTypeOsLoader), {}};
    loader.elements = {{Text(lit::RecElementDevice), Text(lit::RecSeedLoaderDevice)},
                       {Text(lit::RecElementPath), Text(uefi ? lit::RecSeedLoaderPathEfi : lit::RecSeedLoaderPathBios)},
                       {Text(lit::RecElementDescription), Text(lit::RecSeedLoaderTitle)},
                       {Text(lit::RecElementLocale), Text(lit::RecSeedLocale)},
                       {Text(lit::RecElementOsDevice), Text(lit::RecSeedLoaderDevice)},
                       {Text(lit::RecElementSystemRoot), Text(lit::RecSeedSystemRoot)}};
    store.objects = {manager, loader};
    return store.Text();
}

std::vector<std::wstring> SplitArguments(const std::wstring& arguments) {
    std::vector<std::wstring> parts;
    // The first word of a command line is the program, which the system splits by other rules.
    const std::wstring line = L"x " + arguments;
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(line.c_str(), &count);
    if (!words) return parts;
    for (int i = 1; i < count; ++i) parts.emplace_back(words[i]);
    LocalFree(words);
    return parts;
}

ToolRun AnswerBootTool(const std::wstring& arguments, BootStoreFiles& files) {
    return BootTool(files).Run(SplitArguments(arguments));
}
