// Packs the skin folder into the program's skin archive: a ZIP with a "res/" folder entry and one
// deflated entry "res/<name>" per file (UTF-8 names, fixed times so the same files always give the
// same archive), and writes the archive as base64 text in 1024-character pieces into a C++ source.
//
//   skin_packer <skin-folder> <output.zip> <output.cpp>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/Base64.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPieceLength = 1024;
// 2026-01-01 00:00:00 in MS-DOS form.
constexpr std::uint16_t kDosDate = ((2026 - 1980) << 9) | (1 << 5) | 1;
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kFlagUtf8Names = 0x0800;
constexpr std::uint32_t kAttributeFolder = 0x10;
constexpr std::uint32_t kAttributeArchive = 0x20;

void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& input) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::vector<std::uint8_t> out(deflateBound(&stream, input.size()) + 16);
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        std::cerr << "skin_packer: deflate failed\n";
        std::exit(1);
    }
    return out;
}

struct Member {
    std::string name;
    std::vector<std::uint8_t> data;
    bool folder = false;
};

std::vector<std::uint8_t> BuildZip(const std::vector<Member>& members) {
    std::vector<std::uint8_t> zip, directory;
    for (const Member& member : members) {
        const std::vector<std::uint8_t> packed = member.folder ? std::vector<std::uint8_t>{} : Deflate(member.data);
        const std::uint16_t method = member.folder ? 0 : 8;
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, member.data.data(), static_cast<uInt>(member.data.size())));
        const std::uint32_t offset = static_cast<std::uint32_t>(zip.size());

        Put32(zip, 0x04034B50);
        Put16(zip, 20);
        Put16(zip, kFlagUtf8Names);
        Put16(zip, method);
        Put16(zip, kDosTime);
        Put16(zip, kDosDate);
        Put32(zip, crc);
        Put32(zip, static_cast<std::uint32_t>(packed.size()));
        Put32(zip, static_cast<std::uint32_t>(member.data.size()));
        Put16(zip, static_cast<std::uint32_t>(member.name.size()));
        Put16(zip, 0);
        zip.insert(zip.end(), member.name.begin(), member.name.end());
        zip.insert(zip.end(), packed.begin(), packed.end());

        Put32(directory, 0x02014B50);
        Put16(directory, 20);  // made by MS-DOS, version 2.0
        Put16(directory, 20);
        Put16(directory, kFlagUtf8Names);
        Put16(directory, method);
        Put16(directory, kDosTime);
        Put16(directory, kDosDate);
        Put32(directory, crc);
        Put32(directory, static_cast<std::uint32_t>(packed.size()));
        Put32(directory, static_cast<std::uint32_t>(member.data.size()));
        Put16(directory, static_cast<std::uint32_t>(member.name.size()));
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0);
        Put32(directory, member.folder ? kAttributeFolder : kAttributeArchive);
        Put32(directory, offset);
        directory.insert(directory.end(), member.name.begin(), member.name.end());
    }
    const std::uint32_t directoryOffset = static_cast<std::uint32_t>(zip.size());
    zip.insert(zip.end(), directory.begin(), directory.end());
    Put32(zip, 0x06054B50);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, static_cast<std::uint32_t>(members.size()));
    Put16(zip, static_cast<std::uint32_t>(members.size()));
    Put32(zip, static_cast<std::uint32_t>(directory.size()));
    Put32(zip, directoryOffset);
    Put16(zip, 0);
    return zip;
}

std::string Lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: skin_packer <skin-folder> <output.zip> <output.cpp>\n";
        return 2;
    }
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(argv[1])) {
        if (item.is_regular_file()) names.push_back(item.path().filename().string());
    }
    // Archive order: names without regard to case, as a file manager lists them.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string la = Lowered(a), lb = Lowered(b);
        return la != lb ? la < lb : a < b;
    });

    std::vector<Member> members;
    members.push_back({"res/", {}, true});
    for (const std::string& name : names) {
        std::ifstream in(fs::path(argv[1]) / name, std::ios::binary);
        std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        members.push_back({"res/" + name, std::move(data), false});
    }
    const std::vector<std::uint8_t> zip = BuildZip(members);
    if (!WriteFile(argv[2], std::string(zip.begin(), zip.end()))) {
        std::cerr << "skin_packer: cannot write " << argv[2] << "\n";
        return 1;
    }

    const std::string text = Base64Encode(zip.data(), zip.size());
    std::string source =
        "// Generated by the skin packer; do not edit.\n"
        "#include \"foundation/SkinArchiveText.h\"\n\n"
        "namespace {\n\nconstexpr const char* kPieces[] = {\n";
    std::size_t pieces = 0;
    for (std::size_t at = 0; at < text.size(); at += kPieceLength, ++pieces) {
        source += "    \"" + text.substr(at, kPieceLength) + "\",\n";
    }
    if (pieces == 0) source += "    \"\",\n";
    source +=
        "};\n\n}  // namespace\n\n"
        "std::string SkinArchiveText() {\n"
        "    std::string text;\n"
        "    text.reserve(" + std::to_string(text.size()) + ");\n"
        "    for (const char* piece : kPieces) text += piece;\n"
        "    return text;\n"
        "}\n";
    if (!WriteFile(argv[3], source)) {
        std::cerr << "skin_packer: cannot write " << argv[3] << "\n";
        return 1;
    }
    std::cout << "skin_packer: " << members.size() << " entries, " << zip.size() << " bytes, " << pieces
              << " pieces\n";
    return 0;
}
