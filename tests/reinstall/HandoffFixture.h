#pragma once
// A simulated machine with the application object that owns its inventory, set up as the reinstall
// flow leaves it before the hand-off: a work folder, a tools folder with the boot files, a boot title.
#include <windows.h>

#include <memory>
#include <string>

#include "app/TarvikApp.h"
#include "inspect/DiskInventory.h"
#include "machine/SimulatedMachine.h"
#include "tests/foundation/TempFolder.h"
#include "tests/inspect/MachineFixture.h"

class HandoffMachine {
public:
    explicit HandoffMachine(const std::string& json) {
        std::wstring error;
        record = folder / L"record.txt";
        machine = LoadDescription(folder, json, &error, record);
        EXPECT_TRUE(machine) << std::string(error.begin(), error.end());
        if (!machine) return;
        app = std::make_unique<CTarvikApp>(machine.get());
        app->diskInventory->RefreshAll();
        app->toolsDir = folder / L"tools";
        folder.Write(L"tools\\boot.sdi", "sdi");
        app->bootTitle = L"Tarvik 安装环境";
        app->osFamilyFlag = 0;
    }
    ~HandoffMachine() { app.reset(); }  // the inventory goes before its machine

    // The record index of the partition with this letter; -1 when none has it.
    int RecordOf(const std::wstring& letter) const {
        const auto& records = app->diskInventory->Records();
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].letter == letter) return static_cast<int>(i);
        return -1;
    }

    // The system partition: its letter and record.
    void SetSystem(const std::wstring& letter) {
        app->systemDrive = letter;
        app->systemPartitionIndex = RecordOf(letter);
        ASSERT_GE(app->systemPartitionIndex, 0);
    }

    // The whole listing of a store (the system store when `store` is empty), as the tool prints it.
    std::wstring Listing(const std::wstring& store = L"") const {
        std::wstring arguments = store.empty() ? L"" : L"/store \"" + store + L"\" ";
        arguments += L"/enum all";
        return machine->RunTool(L"bcdedit.exe", arguments, ToolOutput::Capture, false).output;
    }

    TempFolder folder;
    std::wstring record;
    std::unique_ptr<SimulatedMachine> machine;
    std::unique_ptr<CTarvikApp> app;
};
