#pragma once
// What every end-to-end flow sets up the same way: a demo machine from demo/machines with its data
// drive on a test letter, the tools folder as the unpacking leaves it, the application object fetching
// the demo catalogue from the local test server, the real main window, and the wait for the environment
// check. Every message box the program shows must be one the test declared (by a part of its text,
// with the answer to give); any other box fails the test with its text and is answered "no"/"cancel".
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/TarvikApp.h"
#include "app/TarvikDlg.h"
#include "catalog/CatalogueSignature.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/TextConvert.h"
#include "machine/BootToolRecorder.h"
#include "tests/reinstall/OneShotBootCheck.h"
#include "tests/e2e/FlowRecord.h"
#include "tests/harness/GuiTest.h"
#include "tests/inspect/MachineFixture.h"
#include "texts/app_texts.h"
#include "texts/resources_texts.h"

namespace e2e {

class DemoFlow {
public:
    ~DemoFlow() {
        window.reset();
        app.reset();
        machine.reset();
    }

    // False when the test server or the demo machines are not given (the test is then skipped).
    bool Configured() {
        server = Environment(L"TARVIK_TEST_SERVER");
        machines = Environment(L"TARVIK_DEMO_MACHINES");
        return !server.empty() && !machines.empty();
    }

    // The demo machine `file` with its data drive D: on K:, changed further by `edit`; its record is
    // kept in recordPath.
    void LoadMachine(const wchar_t* file, const std::function<void(std::string&)>& edit = {}) {
        std::string description = ReadBytes(machines + L"\\" + file);
        ASSERT_FALSE(description.empty());
        ReplaceAll(description, "\"D:\"", "\"K:\"");
        if (edit) edit(description);
        std::wstring error;
        recordPath = folder / L"record.txt";
        machine = LoadDescription(folder, description, &error, recordPath);
        ASSERT_TRUE(machine) << WideToUtf8(error);
    }

    // The tools folder (the download engine and the boot files) and the application object on the machine.
    void MakeApp() {
        const std::wstring tools = folder / L"tools";
        folder.Write(L"tools\\boot.sdi", "sdi");
        folder.Write(L"tools\\tkldr", "chain loader");
        const std::wstring engine = RevealLiteralW(lit::AppEngineFileName);
        ASSERT_TRUE(CopyFileW(gui_test::BesideTestProgram(engine).c_str(), (tools + L"\\" + engine).c_str(), FALSE));

        app = std::make_unique<CTarvikApp>(machine.get());
        app->LoadSkinArchive();
        // The demo catalogue is signed with the build folder's demo key, which the sandbox trusts.
        if (const wchar_t* keyPath = _wgetenv(L"TARVIK_DEMO_PUBLIC_KEY")) {
            std::string key;
            ASSERT_TRUE(ReadSmallFile(keyPath, 16 * 1024, key)) << WideToUtf8(keyPath);
            app->catalogueKeysOverride = {std::wstring(key.begin(), key.end())};
        }
        app->ApplyConfiguration(app->ReadArchiveEntry(RevealLiteralW(lit::ResConfigEntry)));
        app->ownVersion = L"99.0.0.0";  // no update is due
        app->toolsDir = tools;
        app->systemDrive = L"C:";
        app->catalogueUrlsOverride = {server + L"/catalog.dat", server + L"/catalog.ini"};
        app->BuildBuiltinPeList();
        app->messageBoxHook = [this](const std::wstring& text, UINT type, bool) { return AnswerBox(text, type); };
    }

    // Declares a box the flow shows: the first declared box whose part is in a box's text answers it.
    void ExpectBox(const std::wstring& textPart, int answer) {
        std::lock_guard<std::mutex> hold(boxesLock);
        expectedBoxes.push_back({textPart, answer, 0});
    }

    // What a box made from a text with values always says: the text before its first value.
    static std::wstring LeadOf(const char* literal) {
        const std::wstring text = RevealLiteralW(literal);
        return text.substr(0, text.find(L'%'));
    }

    // Whether a box nobody declared has been shown (the flow then waits no longer for what follows).
    bool UnexpectedBoxShown() {
        std::lock_guard<std::mutex> hold(boxesLock);
        return unexpectedBoxes > 0;
    }

    // Every declared box was shown exactly once.
    void ExpectDeclaredBoxesShownOnce() {
        std::lock_guard<std::mutex> hold(boxesLock);
        for (const ExpectedBox& box : expectedBoxes)
            EXPECT_EQ(box.shown, 1) << "the box with \"" << WideToUtf8(box.textPart) << "\" was shown " << box.shown
                                    << " time(s)";
    }

    void ShowMainWindow(MainPages pages) {
        window = std::make_unique<CTarvikDlg>(std::move(pages));
        ASSERT_TRUE(window->CreateModeless(nullptr));
        ShowWindow(window->Handle(), SW_SHOW);
    }

    // The check has ended with the catalogue loaded.
    void WaitForCheck() {
        COsinfoDlg& check = *window->osinfoPage;
        ASSERT_TRUE(gui_test::WaitFor(
            [&] { return !check.CheckRunning() && gui_test::IsVisible(GetDlgItem(check.Handle(), 10108)); }, 60000));
        ASSERT_TRUE(gui_test::LetPostedMessagesRun(window->Handle()));
        ASSERT_TRUE(app->catalogueLoaded);
    }

    // The program is ready (the questions after the check answered); the demo catalogue's links, which
    // name the demo server's address, lead to the test server instead.
    void WaitForReadyAndUseTestServer() {
        ASSERT_TRUE(gui_test::WaitFor([&] { return WaitForSingleObject(app->readyEvent.Get(), 0) == WAIT_OBJECT_0; }, 20000));
        const std::wstring demoServer = L"http://127.0.0.1:18480";
        for (CFileLinkInfo& link : app->linkTable)
            if (link.url.rfind(demoServer, 0) == 0) link.url = server + link.url.substr(demoServer.size());
    }

    // The main window closes once the restart is asked for.
    void WaitForRestartRequest() {
        ASSERT_TRUE(gui_test::WaitFor([&] { return app->restartOnExit.load() == 1 || UnexpectedBoxShown(); }, 240000));
        ASSERT_FALSE(UnexpectedBoxShown());
        ASSERT_TRUE(gui_test::WaitFor([&] { return !IsWindow(window->Handle()); }, 20000));
    }

    // Ends the program: the application object asks the machine for the restart as it goes.
    void EndProgram() {
        window.reset();
        app.reset();
    }

    // The machine's record without the temporary drive letters given back as the program ends (each one
    // defined must have been given back).
    std::vector<std::string> RecordUpToTheEnd() {
        const std::string text = RecordText(recordPath);
        std::vector<std::string> record = Lines(text);
        for (const std::string& line : record)
            if (line.rfind("define-letter ", 0) == 0) {
                EXPECT_GE(FindLine(record, {("remove-letter " + line.substr(14)).c_str()}), 0) << text;
            }
        while (!record.empty() && record.back().rfind("remove-letter ", 0) == 0) record.pop_back();
        return record;
    }

    // What a hand-off asks of the machine, in order: the system store exported before any change, the
    // installer environment's ramdisk entry for the next start only, no tool run failing, the restart
    // last. Returns the export's position (-1 when missing).
    static int ExpectBootHandoffRecord(const std::vector<std::string>& record, const std::wstring& peFile) {
        std::string text;
        for (const std::string& line : record) text += line + "\n";
        EXPECT_FALSE(record.empty());
        if (record.empty()) return -1;
        EXPECT_EQ(record.back(), "restart") << text;
        EXPECT_EQ(FindLine(record, {"restart"}), static_cast<int>(record.size()) - 1) << text;
        const int exported = FindLine(record, {"bcdedit.exe", "/export"});
        EXPECT_GE(exported, 0) << text;
        if (exported < 0) return -1;
        const int created = FindLine(record, {"bcdedit.exe", "/create"});
        EXPECT_GE(created, 0) << text;
        for (int i = 0; i < exported; ++i) {
            EXPECT_EQ(record[i].find("/create"), std::string::npos) << text;
            EXPECT_EQ(record[i].find("/set"), std::string::npos) << text;
        }
        EXPECT_GE(FindLine(record, {"bcdedit.exe", "/bootsequence"}, exported), 0) << text;
        EXPECT_GE(FindLine(record, {"bcdedit.exe", "ramdisk", WideToUtf8(peFile).c_str()}, exported), 0) << text;
        ExpectEveryToolRunSucceeded(record);
        return exported;
    }

    // Every tool run of the record ended with 0, but for runs whose line holds one of `mayFail`.
    static void ExpectEveryToolRunSucceeded(const std::vector<std::string>& record,
                                            const std::vector<std::string>& mayFail = {}) {
        for (const std::string& line : record) {
            if (line.rfind("run ", 0) != 0) continue;
            bool allowed = false;
            for (const std::string& part : mayFail) allowed = allowed || line.find(part) != std::string::npos;
            if (!allowed) {
                EXPECT_TRUE(line.size() >= 5 && line.compare(line.size() - 5, 5, " -> 0") == 0) << line;
            }
        }
    }

    // The system boot store as the simulated machine holds it now.
    SimulatedBootStore SystemStore() {
        std::string text;
        SimulatedBootStore store;
        EXPECT_TRUE(machine && machine->SystemStoreText(text));
        EXPECT_TRUE(store.Parse(text)) << text;
        return store;
    }

    // A message box: a declared one gets its answer; any other fails the test and gets the safe one.
    int AnswerBox(const std::wstring& text, UINT type) {
        std::lock_guard<std::mutex> hold(boxesLock);
        if ((type & 0xF) == MB_YESNO) questions.push_back(text);
        for (ExpectedBox& box : expectedBoxes)
            if (text.find(box.textPart) != std::wstring::npos) {
                ++box.shown;
                return box.answer;
            }
        ++unexpectedBoxes;
        ADD_FAILURE() << "a message box the flow does not expect: " << WideToUtf8(text);
        switch (type & 0xF) {
            case MB_YESNO: return IDNO;
            case MB_OKCANCEL: case MB_YESNOCANCEL: case MB_RETRYCANCEL: return IDCANCEL;
            default: return IDOK;
        }
    }

    struct ExpectedBox {
        std::wstring textPart;
        int answer;
        int shown;
    };

    TempFolder folder;
    std::wstring server, machines, recordPath;
    std::unique_ptr<SimulatedMachine> machine;
    std::unique_ptr<CTarvikApp> app;
    std::unique_ptr<CTarvikDlg> window;
    std::mutex boxesLock;
    std::vector<ExpectedBox> expectedBoxes;
    int unexpectedBoxes = 0;
    std::vector<std::wstring> questions;  // the yes/no questions asked, in order
};

}  // namespace e2e
