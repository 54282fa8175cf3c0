// The simulated machine: what a description may say (and the faults it names), the partition tables it
// reads from disk images, and the storage structures it answers with, byte for byte.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/inspect/MachineFixture.h"

namespace {

template <typename T>
T At(const std::vector<BYTE>& bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Sends one control code to a device of the machine; the bytes returned, or nothing with `error` set.
std::vector<BYTE> Ask(Machine& machine, const std::wstring& path, DWORD code, DWORD outSize, DWORD* error = nullptr,
                      const void* in = nullptr, DWORD inSize = 0) {
    const auto device = machine.OpenDevice(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!device) return {};
    std::vector<BYTE> out(outSize, 0xCC);
    DWORD returned = 0;
    if (!device->Control(code, in, inSize, out.data(), outSize, &returned)) {
        if (error) *error = GetLastError();
        return {};
    }
    out.resize(returned);
    return out;
}

std::vector<BYTE> Descriptor(Machine& machine, const std::wstring& path, DWORD outSize, DWORD* error = nullptr) {
    const BYTE query[12] = {};  // StorageDeviceProperty, PropertyStandardQuery
    return Ask(machine, path, IOCTL_STORAGE_QUERY_PROPERTY, outSize, error, query, sizeof(query));
}

const char kUsbStick[] = R"({
  "memoryMiB": 4096,
  "disks": [
    { "number": 3, "busType": 7, "removable": true, "vendor": "Kingston", "product": "DataTraveler ",
      "revision": "PMAP", "sizeBytes": 15631122432,
      "partitions": [ { "start": 1048576, "length": 15630073856, "type": "0x0C", "active": true } ] }
  ],
  "volumes": [ { "letter": "e:", "disk": 3, "partition": 1, "fileSystem": "FAT32", "label": "STICK",
                 "freeBytes": 1048576 } ]
})";

TEST(SimulatedMachine, DescriptorIsLaidOutAsWindowsReturnsIt) {
    TempFolder folder;
    auto machine = LoadDescription(folder, kUsbStick);
    ASSERT_TRUE(machine);
    const std::wstring disk = SimulatedMachine::InterfacePath(0);

    const std::vector<BYTE> bytes = Descriptor(*machine, disk, 551);
    ASSERT_GE(bytes.size(), 40u);
    EXPECT_EQ(40u, At<DWORD>(bytes, 0));                    // Version
    EXPECT_EQ(bytes.size(), At<DWORD>(bytes, 4));           // Size: all of it
    EXPECT_EQ(1, bytes[10]);                                // RemovableMedia
    EXPECT_EQ(7u, At<DWORD>(bytes, 28));                    // BusType
    const DWORD vendor = At<DWORD>(bytes, 12);
    const DWORD product = At<DWORD>(bytes, 16);
    ASSERT_LT(vendor, bytes.size());
    ASSERT_LT(product, bytes.size());
    EXPECT_STREQ("Kingston", reinterpret_cast<const char*>(bytes.data() + vendor));
    EXPECT_STREQ("DataTraveler ", reinterpret_cast<const char*>(bytes.data() + product));
    EXPECT_STREQ("PMAP", reinterpret_cast<const char*>(bytes.data() + At<DWORD>(bytes, 20)));
    EXPECT_EQ(0u, At<DWORD>(bytes, 24));  // no serial number given

    // A buffer with room for the header only gets the first bytes, and Size tells the whole length.
    const std::vector<BYTE> head = Descriptor(*machine, disk, 8);
    ASSERT_EQ(8u, head.size());
    EXPECT_EQ(bytes.size(), At<DWORD>(head, 4));
    DWORD error = 0;
    EXPECT_TRUE(Descriptor(*machine, disk, 4, &error).empty());
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), error);
}

TEST(SimulatedMachine, GeometryNumberAndExtentsOfDiskAndVolume) {
    TempFolder folder;
    auto machine = LoadDescription(folder, kUsbStick);
    ASSERT_TRUE(machine);
    const std::wstring disk = SimulatedMachine::InterfacePath(0);

    // GET_MEDIA_TYPES: device type, one medium, its geometry at offset 8 (whole 255 x 63 cylinders).
    const std::vector<BYTE> media = Ask(*machine, disk, IOCTL_STORAGE_GET_MEDIA_TYPES_EX, 520);
    ASSERT_EQ(40u, media.size());
    EXPECT_EQ(1u, At<DWORD>(media, 4));
    EXPECT_EQ(1900, At<LONGLONG>(media, 8));  // 15,631,122,432 / (255 * 63 * 512), whole cylinders
    EXPECT_EQ(255u, At<DWORD>(media, 20));
    EXPECT_EQ(63u, At<DWORD>(media, 24));
    EXPECT_EQ(512u, At<DWORD>(media, 28));

    const std::vector<BYTE> geometry = Ask(*machine, L"\\\\.\\PhysicalDrive3", IOCTL_DISK_GET_DRIVE_GEOMETRY, 24);
    ASSERT_EQ(24u, geometry.size());
    EXPECT_EQ(0, std::memcmp(geometry.data(), media.data() + 8, 24));

    const std::vector<BYTE> diskNumber = Ask(*machine, disk, IOCTL_STORAGE_GET_DEVICE_NUMBER, 12);
    ASSERT_EQ(12u, diskNumber.size());
    EXPECT_EQ(static_cast<DWORD>(FILE_DEVICE_DISK), At<DWORD>(diskNumber, 0));
    EXPECT_EQ(3u, At<DWORD>(diskNumber, 4));
    EXPECT_EQ(0u, At<DWORD>(diskNumber, 8));

    // The volume: its disk and partition, and the one extent it covers.
    const std::vector<BYTE> volumeNumber = Ask(*machine, L"\\\\.\\E:", IOCTL_STORAGE_GET_DEVICE_NUMBER, 12);
    ASSERT_EQ(12u, volumeNumber.size());
    EXPECT_EQ(3u, At<DWORD>(volumeNumber, 4));
    EXPECT_EQ(1u, At<DWORD>(volumeNumber, 8));
    const std::vector<BYTE> extents = Ask(*machine, L"\\\\.\\E:", IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, 32);
    ASSERT_EQ(32u, extents.size());
    EXPECT_EQ(1u, At<DWORD>(extents, 0));
    EXPECT_EQ(3u, At<DWORD>(extents, 8));
    EXPECT_EQ(1048576, At<LONGLONG>(extents, 16));
    EXPECT_EQ(15630073856, At<LONGLONG>(extents, 24));

    EXPECT_FALSE(machine->OpenDevice(L"\\\\.\\PhysicalDrive4", GENERIC_READ, 3));
    EXPECT_FALSE(machine->OpenDevice(L"\\\\.\\F:", GENERIC_READ, 3));
}

TEST(SimulatedMachine, MbrLayoutHasFourEntriesPerTableAndNumbersLogicalPartitionsAfterPrimaries) {
    TempFolder folder;
    const std::string json = R"({"disks": [{"number": 0, "sizeBytes": 1073741824, "signature": "0xCAFEF00D",
      "partitions": [
        {"start": 1048576, "length": 104857600, "type": 7, "active": true},
        {"start": 105906176, "length": 524288000, "type": "0x0F"},
        {"start": 106954752, "length": 104857600, "type": 7},
        {"start": 212860928, "length": 104857600, "type": "0x0B"}
      ]}]})";
    auto machine = LoadDescription(folder, json);
    ASSERT_TRUE(machine);
    const std::vector<BYTE> layout =
        Ask(*machine, SimulatedMachine::InterfacePath(0), IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 14592);
    ASSERT_EQ(48u + 12 * 144, layout.size());  // the MBR and two extended boot records
    EXPECT_EQ(0u, At<DWORD>(layout, 0));
    EXPECT_EQ(12u, At<DWORD>(layout, 4));
    EXPECT_EQ(0xCAFEF00Du, At<DWORD>(layout, 8));

    struct Expected {
        std::size_t entry;
        LONGLONG start;
        LONGLONG length;
        DWORD number;
        BYTE type;
        BYTE active;
        BYTE recognized;
        DWORD hidden;
    };
    const Expected expected[] = {
        {0, 1048576, 104857600, 1, 0x07, 1, 1, 2048},
        {1, 105906176, 524288000, 0, 0x0F, 0, 0, 206848},  // the container: no number
        {2, 0, 0, 0, 0, 0, 0, 0},                          // empty slots
        {4, 106954752, 104857600, 2, 0x07, 0, 1, 2048},    // first logical, 1 MiB after its record
        {5, 211812352, 105906176, 0, 0x05, 0, 0, 206848},  // link to the next record
        {8, 212860928, 104857600, 3, 0x0B, 0, 1, 2048},
        {9, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.entry);
        const std::size_t base = 48 + e.entry * 144;
        EXPECT_EQ(0u, At<DWORD>(layout, base));  // PARTITION_STYLE_MBR
        EXPECT_EQ(e.start, At<LONGLONG>(layout, base + 8));
        EXPECT_EQ(e.length, At<LONGLONG>(layout, base + 16));
        EXPECT_EQ(e.number, At<DWORD>(layout, base + 24));
        EXPECT_EQ(e.type, layout[base + 32]);
        EXPECT_EQ(e.active, layout[base + 33]);
        EXPECT_EQ(e.recognized, layout[base + 34]);
        EXPECT_EQ(e.hidden, At<DWORD>(layout, base + 36));
    }

    // A buffer without room for the whole layout fails as on Windows.
    DWORD error = 0;
    EXPECT_TRUE(Ask(*machine, SimulatedMachine::InterfacePath(0), IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 48 + 11 * 144, &error)
                    .empty());
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), error);
}

TEST(SimulatedMachine, GptLayoutCarriesIdentifiersNamesAndAttributes) {
    TempFolder folder;
    const std::string json = R"({"disks": [{"number": 1, "sizeBytes": 1073741824, "style": "gpt",
      "diskId": "{00112233-4455-6677-8899-AABBCCDDEEFF}",
      "partitions": [
        {"start": 1048576, "length": 104857600, "type": "esp", "name": "EFI system partition",
         "id": "01020304-0506-0708-090A-0B0C0D0E0F10", "attributes": "0x8000000000000001"},
        {"start": 105906176, "length": 16777216, "type": "E3C9E316-0B5C-4DB8-817D-F92DF00215AE"}
      ]}]})";
    auto machine = LoadDescription(folder, json);
    ASSERT_TRUE(machine);
    const std::vector<BYTE> layout =
        Ask(*machine, SimulatedMachine::InterfacePath(0), IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 14592);
    ASSERT_EQ(48u + 2 * 144, layout.size());
    EXPECT_EQ(1u, At<DWORD>(layout, 0));
    EXPECT_EQ(2u, At<DWORD>(layout, 4));
    const BYTE diskId[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                             0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(0, std::memcmp(diskId, layout.data() + 8, 16));
    EXPECT_EQ(34 * 512, At<LONGLONG>(layout, 24));                      // StartingUsableOffset
    EXPECT_EQ((2097152 - 34 - 33) * 512LL, At<LONGLONG>(layout, 32));  // UsableLength
    EXPECT_EQ(128u, At<DWORD>(layout, 40));

    const std::size_t first = 48;
    EXPECT_EQ(1u, At<DWORD>(layout, first));
    EXPECT_EQ(1048576, At<LONGLONG>(layout, first + 8));
    EXPECT_EQ(1u, At<DWORD>(layout, first + 24));
    const BYTE espType[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                              0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
    EXPECT_EQ(0, std::memcmp(espType, layout.data() + first + 32, 16));
    const BYTE id[16] = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(0, std::memcmp(id, layout.data() + first + 48, 16));
    EXPECT_EQ(0x8000000000000001ull, At<ULONGLONG>(layout, first + 64));
    EXPECT_EQ(L"EFI system partition", std::wstring(reinterpret_cast<const wchar_t*>(layout.data() + first + 72)));
    EXPECT_EQ(2u, At<DWORD>(layout, first + 144 + 24));
}

TEST(SimulatedMachine, RawAndSilentDisks) {
    TempFolder folder;
    auto machine = LoadDescription(folder, R"({"disks": [{"number": 0, "sizeBytes": 1073741824},
                                                         {"number": 1, "sizeBytes": 1073741824, "silent": true}]})");
    ASSERT_TRUE(machine);
    const std::vector<BYTE> raw =
        Ask(*machine, SimulatedMachine::InterfacePath(0), IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 14592);
    ASSERT_EQ(48u, raw.size());
    EXPECT_EQ(2u, At<DWORD>(raw, 0));
    EXPECT_EQ(0u, At<DWORD>(raw, 4));

    // A silent disk opens but answers nothing.
    for (const DWORD code : {IOCTL_STORAGE_GET_MEDIA_TYPES_EX, IOCTL_STORAGE_GET_DEVICE_NUMBER,
                             IOCTL_DISK_GET_DRIVE_LAYOUT_EX, IOCTL_DISK_GET_DRIVE_GEOMETRY}) {
        DWORD error = 0;
        EXPECT_TRUE(Ask(*machine, SimulatedMachine::InterfacePath(1), code, 14592, &error).empty());
        EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_READY), error);
    }
    DWORD error = 0;
    EXPECT_TRUE(Descriptor(*machine, SimulatedMachine::InterfacePath(1), 551, &error).empty());
}

TEST(SimulatedMachine, VolumeQueriesAnswerForDescribedLettersOnly) {
    TempFolder folder;
    auto machine = LoadDescription(folder, R"({"disks": [{"number": 0, "sizeBytes": 1073741824,
        "partitions": [{"start": 1048576, "length": 536870912}, {"start": 537919488, "length": 104857600}]}],
      "volumes": [
        {"letter": "C:", "disk": 0, "partition": 1, "label": "系统", "freeBytes": 1048576},
        {"letter": "D:", "disk": 0, "partition": 2, "fileSystem": "RAW"},
        {"letter": "R:", "type": "cdrom"},
        {"letter": "N:", "type": "remote", "fileSystem": "NTFS"}]})");
    ASSERT_TRUE(machine);
    wchar_t roots[64] = {};
    const DWORD needed = machine->LogicalDriveStrings(0, nullptr);
    EXPECT_EQ(17u, needed);
    EXPECT_EQ(16u, machine->LogicalDriveStrings(64, roots));
    EXPECT_EQ(0, std::memcmp(L"C:\\\0D:\\\0N:\\\0R:\\\0", roots, 17 * sizeof(wchar_t)));
    EXPECT_EQ(17u, machine->LogicalDriveStrings(16, roots));  // one short: the length it needs

    EXPECT_EQ(static_cast<UINT>(DRIVE_FIXED), machine->DriveType(L"C:\\"));
    EXPECT_EQ(static_cast<UINT>(DRIVE_CDROM), machine->DriveType(L"R:\\"));
    EXPECT_EQ(static_cast<UINT>(DRIVE_REMOTE), machine->DriveType(L"n:\\"));
    EXPECT_EQ(static_cast<UINT>(DRIVE_NO_ROOT_DIR), machine->DriveType(L"E:\\"));

    wchar_t label[261] = {}, system[261] = {};
    ASSERT_TRUE(machine->VolumeInformation(L"C:\\", label, 261, system, 261));
    EXPECT_STREQ(L"系统", label);
    EXPECT_STREQ(L"NTFS", system);
    EXPECT_FALSE(machine->VolumeInformation(L"D:\\", label, 261, system, 261));  // not formatted
    EXPECT_FALSE(machine->VolumeInformation(L"E:\\", label, 261, system, 261));
    ULARGE_INTEGER free{};
    ASSERT_TRUE(machine->FreeSpace(L"C:\\", &free));
    EXPECT_EQ(1048576u, free.QuadPart);
    EXPECT_FALSE(machine->FreeSpace(L"D:\\", &free));
}

TEST(SimulatedMachine, DefinedLettersReachTheirPartitionAndAreRecorded) {
    TempFolder folder;
    const std::wstring record = folder / L"record.txt";
    auto machine = LoadDescription(folder, R"({"disks": [{"number": 0, "sizeBytes": 1073741824,
        "partitions": [{"start": 1048576, "length": 536870912}, {"start": 537919488, "length": 104857600}]}],
      "volumes": [{"letter": "C:", "disk": 0, "partition": 1},
                  {"disk": 0, "partition": 2, "fileSystem": "FAT32", "label": "ESP", "freeBytes": 4096}]})",
                                   nullptr, record);
    ASSERT_TRUE(machine);
    const std::wstring target = L"\\Device\\Harddisk0\\Partition2";
    EXPECT_FALSE(machine->DefineDosDevice(DDD_RAW_TARGET_PATH, L"C:", target));  // in use
    ASSERT_TRUE(machine->DefineDosDevice(DDD_RAW_TARGET_PATH, L"E:", target));
    EXPECT_EQ(static_cast<UINT>(DRIVE_FIXED), machine->DriveType(L"E:\\"));
    wchar_t label[261] = {}, system[261] = {};
    ASSERT_TRUE(machine->VolumeInformation(L"E:\\", label, 261, system, 261));
    EXPECT_STREQ(L"ESP", label);
    const std::vector<BYTE> number = Ask(*machine, L"\\\\.\\E:", IOCTL_STORAGE_GET_DEVICE_NUMBER, 12);
    ASSERT_EQ(12u, number.size());
    EXPECT_EQ(2u, At<DWORD>(number, 8));

    // A target that names no partition defines a letter with nothing behind it.
    ASSERT_TRUE(machine->DefineDosDevice(DDD_RAW_TARGET_PATH, L"F:", L"\\Device\\Harddisk0\\Partition9"));
    EXPECT_EQ(static_cast<UINT>(DRIVE_NO_ROOT_DIR), machine->DriveType(L"F:\\"));

    const DWORD remove = DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE;
    EXPECT_FALSE(machine->DefineDosDevice(remove, L"E:", L"\\Device\\Harddisk0\\Partition1"));  // not its target
    EXPECT_TRUE(machine->DefineDosDevice(remove, L"E:", target));
    EXPECT_EQ(static_cast<UINT>(DRIVE_NO_ROOT_DIR), machine->DriveType(L"E:\\"));
    EXPECT_FALSE(machine->DefineDosDevice(remove, L"E:", target));
    EXPECT_EQ("define-letter E: \\Device\\Harddisk0\\Partition2\r\n"
              "define-letter F: \\Device\\Harddisk0\\Partition9\r\n"
              "remove-letter E: \\Device\\Harddisk0\\Partition2\r\n",
              RecordText(record));
}

// A label set through the machine is what the volume reports afterwards, and it is recorded; a letter
// without a formatted volume behind it takes none.
TEST(SimulatedMachine, VolumeLabelsAreSetAndRecorded) {
    TempFolder folder;
    const std::wstring record = folder / L"record.txt";
    auto machine = LoadDescription(folder, R"({"disks": [{"number": 0, "sizeBytes": 1073741824,
        "partitions": [{"start": 1048576, "length": 536870912}, {"start": 537919488, "length": 104857600}]}],
      "volumes": [{"letter": "C:", "disk": 0, "partition": 1, "label": "old"},
                  {"letter": "D:", "disk": 0, "partition": 2, "fileSystem": "RAW"}]})",
                                   nullptr, record);
    ASSERT_TRUE(machine);
    ASSERT_TRUE(machine->SetVolumeLabel(L"C:\\", L"U盘"));
    wchar_t label[261] = {}, system[261] = {};
    ASSERT_TRUE(machine->VolumeInformation(L"C:\\", label, 261, system, 261));
    EXPECT_STREQ(L"U盘", label);
    EXPECT_FALSE(machine->SetVolumeLabel(L"D:\\", L"X"));
    EXPECT_FALSE(machine->SetVolumeLabel(L"E:\\", L"X"));
    EXPECT_EQ("volume-label C: U\xE7\x9B\x98\r\n", RecordText(record));
}

TEST(SimulatedMachine, RecordsRestartRequests) {
    TempFolder folder;
    SimulatedMachine machine(folder / L"record.txt");
    machine.RestartComputer();
    machine.RestartComputer();
    EXPECT_EQ("restart\r\nrestart\r\n", RecordText(folder / L"record.txt"));
}

// Faults of a description: each message names where the fault is.
TEST(SimulatedMachine, FaultyDescriptionsNameTheKey) {
    struct Case {
        const char* json;
        const wchar_t* names;
    };
    const Case cases[] = {
        {R"({"disks": [ {"number": 0, ]})", L"第 "},
        {R"([1, 2])", L"应为对象"},
        {R"({"disks": [{"sizeBytes": 1048576}]})", L"disks[0].number"},
        {R"({"disks": [{"number": 0, "sizeBytes": 1048576, "colour": "red"}]})", L"disks[0].colour"},
        {R"({"disks": [{"number": -1, "sizeBytes": 1048576}]})", L"disks[0].number"},
        {R"({"disks": [{"number": "zero", "sizeBytes": 1048576}]})", L"disks[0].number"},
        {R"({"disks": [{"number": 0, "sizeBytes": 1048576}, {"number": 0, "sizeBytes": 1048576}]})",
         L"disks[1].number"},
        {R"({"disks": [{"number": 0, "sizeBytes": 1073741824,
             "partitions": [{"start": 1048576, "length": 1073741824}]}]})", L"disks[0].partitions[0]"},
        {R"({"disks": [{"number": 0, "sizeBytes": 1073741824,
             "partitions": [{"start": 1048577, "length": 1048576}]}]})", L"disks[0].partitions[0].start"},
        {R"({"disks": [{"number": 0, "sizeBytes": 1073741824, "style": "gpt",
             "partitions": [{"start": 1048576, "length": 1048576, "type": "not-a-guid"}]}]})",
         L"disks[0].partitions[0].type"},
        {R"({"disks": [{"number": 0, "sizeBytes": 1073741824, "style": "gpt",
             "partitions": [{"start": 1048576, "length": 1048576, "type": "esp",
                             "name": "a name of more than thirty-six characters"}]}]})",
         L"disks[0].partitions[0].name"},
        {R"({"disks": [{"number": 0, "sizeBytes": 1073741824, "style": "floppy"}]})", L"disks[0].style"},
        {R"({"disks": [{"number": 0, "sizeBytes": 1073741824, "partitions": [
             {"start": 1048576, "length": 1048576}, {"start": 2097152, "length": 1048576},
             {"start": 3145728, "length": 1048576}, {"start": 4194304, "length": 1048576},
             {"start": 5242880, "length": 1048576}]}]})", L"disks[0].partitions[4]"},
        {R"({"disks": [{"number": 0, "sizeBytes": 1073741824, "image": "disk.img", "partitions": []}]})",
         L"disks[0]"},
        {R"({"volumes": [{"letter": "C:"}, {"letter": "c:"}]})", L"volumes[1].letter"},
        {R"({"volumes": [{"letter": "CD"}]})", L"volumes[0].letter"},
        {R"({"disks": [{"number": 0, "sizeBytes": 1073741824, "partitions": [{"start": 1048576, "length": 1048576}]}],
            "volumes": [{"letter": "D:", "disk": 0, "partition": 2}]})", L"volumes[0].partition"},
        {R"({"volumes": [{"letter": "D:", "disk": 0}]})", L"volumes[0]"},
        {R"({"volumes": [{"label": "no letter, no partition"}]})", L"volumes[0]"},
        {R"({"volumes": [{"letter": "C:", "root": "c"}]})", L"volumes[0].root"},
        {R"({"volumes": [{"letter": "D:", "encryption": "maybe"}]})", L"volumes[0].encryption"},
        {R"({"disks": [{"number": 0, "sizeBytes": 1073741824, "partitions": [{"start": 1048576, "length": 1048576}]}],
            "volumes": [{"letter": "D:", "disk": 0, "partition": 1, "freeBytes": 2097152}]})",
         L"volumes[0].freeBytes"},
        {R"({"disks": [{"number": 0, "image": "missing.img"}]})", L"disks[0].image"},
        {R"({"disks": [{"number": 0, "sizeBytes": 1048576, "mounts": [{"letter": "K:", "root": "k"}]}]})", L"disks[0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        TempFolder folder;
        std::wstring error;
        EXPECT_FALSE(LoadDescription(folder, c.json, &error));
        EXPECT_NE(std::wstring::npos, error.find(c.names)) << std::string(error.begin(), error.end());
    }
}

// A minimal MBR image: entries as (boot, type, start, sectors); more tables are written by the tests.
std::string MbrSector(std::initializer_list<std::array<std::uint32_t, 4>> entries) {
    std::string sector(512, '\0');
    std::size_t offset = 446;
    for (const auto& e : entries) {
        sector[offset] = static_cast<char>(e[0]);
        sector[offset + 4] = static_cast<char>(e[1]);
        std::memcpy(&sector[offset + 8], &e[2], 4);
        std::memcpy(&sector[offset + 12], &e[3], 4);
        offset += 16;
    }
    sector[510] = '\x55';
    sector[511] = '\xAA';
    return sector;
}

std::string Image(std::size_t sectors, std::initializer_list<std::pair<std::size_t, std::string>> writes) {
    std::string image(sectors * 512, '\0');
    for (const auto& [sector, bytes] : writes) image.replace(sector * 512, bytes.size(), bytes);
    return image;
}

// Faults of an image: each message names the byte offset.
TEST(SimulatedMachine, FaultyImagesNameTheByteOffset) {
    struct Case {
        const char* name;
        std::string image;
        const wchar_t* offset;
    };
    std::string badBoot = MbrSector({{0x80, 7, 2048, 100}});
    badBoot[446] = 0x12;
    std::string gpt = Image(4096, {{0, MbrSector({{0, 0xEE, 1, 4095}})}, {1, std::string("EFI PART") + std::string(504, '\0')}});
    const Case cases[] = {
        {"short image", std::string(100, '\0'), L"第 0 字节"},
        {"boot indicator", Image(4096, {{0, badBoot}}), L"第 446 字节"},
        {"partition beyond the image", Image(4096, {{0, MbrSector({{0, 7, 2048, 5000}})}}), L"第 454 字节"},
        {"boot record without signature", Image(4096, {{0, MbrSector({{0, 5, 2048, 2000}})}}), L"第 1049086 字节"},
        {"boot record chain that loops",
         Image(4096, {{0, MbrSector({{0, 5, 2048, 2000}})},
                      {2048, MbrSector({{0, 7, 1, 100}, {0, 5, 0, 2000}})}}),
         L"第 1048576 字节"},
        {"GPT header of size 0", gpt, L"第 524 字节"},
        {"protective MBR without a GPT header", Image(4096, {{0, MbrSector({{0, 0xEE, 1, 4095}})}}), L"第 512 字节"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        folder.Write(L"disk.img", c.image);
        std::wstring error;
        EXPECT_FALSE(LoadDescription(folder, R"({"disks": [{"number": 0, "image": "disk.img"}]})", &error));
        EXPECT_NE(std::wstring::npos, error.find(c.offset)) << std::string(error.begin(), error.end());
        EXPECT_NE(std::wstring::npos, error.find(L"disks[0].image"));
    }
}

TEST(SimulatedMachine, ImageWithoutBootSignatureIsARawDiskOfTheImageSize) {
    TempFolder folder;
    folder.Write(L"blank.img", std::string(2 * kMiB, '\0'));
    auto machine = LoadDescription(folder, R"({"disks": [{"number": 0, "image": "blank.img"}]})");
    ASSERT_TRUE(machine);
    EXPECT_EQ(DiskStyle::Raw, machine->Description().disks[0].style);
    EXPECT_EQ(2 * kMiB, machine->Description().disks[0].sizeBytes);
}

// A stick image written by another program (the sandbox's disk tools) is seen as it is now: its table
// when the disks are listed again, and the volume of a mount while its partition holds a FAT32 file
// system, gone with the table.
TEST(SimulatedMachine, AnImageDiskIsReadAgainAndItsMountsFollowItsFileSystems) {
    TempFolder folder;
    const std::wstring image = folder.Write(L"stick.img", std::string(8 * kMiB, '\0'));
    MachineDescription description;
    std::wstring error;
    ASSERT_TRUE(ParseMachineDescription(
        R"({"disks": [{"number": 1, "busType": 7, "removable": true, "image": "stick.img",
                       "mounts": [{"letter": "K:", "root": "k"}, {"letter": "L:", "root": "l"}]}]})",
        L"test", folder.Path(), folder.Path(), description, error))
        << std::string(error.begin(), error.end());
    // Built, not loaded: no letter of the prefix is mapped.
    SimulatedMachine machine(std::move(description), L"");
    const auto letters = [&] {
        wchar_t buffer[64] = {};
        const DWORD length = machine.LogicalDriveStrings(64, buffer);
        std::wstring text;
        for (DWORD i = 0; i < length; ++i) text += buffer[i] ? buffer[i] : L' ';
        return text;
    };
    EXPECT_EQ(L"", letters());

    // A partition table with a FAT32 partition at 1 MiB, then its boot sector.
    const auto write = [&](std::uint64_t offset, const std::string& bytes) {
        std::fstream file(std::filesystem::path(image), std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(offset));
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    write(0, MbrSector({{0x80, 0x0C, 2048, 4096}}));
    EXPECT_EQ(L"", letters()) << "a partition without a file system has no volume";
    auto disk = machine.OpenDevice(L"\\\\.\\PhysicalDrive1", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(disk);
    std::vector<BYTE> layout(4096);
    DWORD returned = 0;
    ASSERT_TRUE(disk->Control(IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, layout.data(), 4096, &returned));
    const auto* drive = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(layout.data());
    EXPECT_EQ(PARTITION_STYLE_MBR, drive->PartitionStyle);
    EXPECT_EQ(1048576, drive->PartitionEntry[0].StartingOffset.QuadPart);

    std::string boot(512, '\0');
    boot.replace(82, 8, "FAT32   ");
    boot[510] = '\x55';
    boot[511] = '\xAA';
    write(1048576, boot);
    EXPECT_EQ(L"K:\\ ", letters());
    wchar_t fileSystem[16] = {};
    ASSERT_TRUE(machine.VolumeInformation(L"K:\\", nullptr, 0, fileSystem, 16));
    EXPECT_STREQ(L"FAT32", fileSystem);
    auto volume = machine.OpenDevice(L"\\\\.\\K:", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(volume);
    STORAGE_DEVICE_NUMBER number{};
    ASSERT_TRUE(volume->Control(IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned));
    EXPECT_EQ(1u, number.DeviceNumber);
    EXPECT_EQ(1u, number.PartitionNumber);
    EXPECT_EQ(DRIVE_REMOVABLE, machine.DriveType(L"K:\\"));

    write(0, std::string(512, '\0'));
    EXPECT_EQ(L"", letters()) << "the volume stayed after its partition went";
}

TEST(SimulatedMachine, MemoryComesFromTheDescription) {
    TempFolder folder;
    auto machine = LoadDescription(folder, R"({"memoryMiB": 8192, "visibleMemoryMiB": 8000})");
    ASSERT_TRUE(machine);
    ULONGLONG kilobytes = 0;
    EXPECT_EQ(1, machine->InstalledMemoryKilobytes(&kilobytes));
    EXPECT_EQ(8388608u, kilobytes);
    MEMORYSTATUSEX status{};
    EXPECT_FALSE(machine->MemoryStatus(&status));  // dwLength not set, as GlobalMemoryStatusEx wants it
    status.dwLength = sizeof(status);
    ASSERT_TRUE(machine->MemoryStatus(&status));
    EXPECT_EQ(8000 * kMiB, status.ullTotalPhys);

    auto old = LoadDescription(folder, R"({"memoryMiB": 2048, "memoryFunction": false})");
    ASSERT_TRUE(old);
    EXPECT_EQ(-1, old->InstalledMemoryKilobytes(&kilobytes));
}

}  // namespace
