/*
 * Each test gets its own temporary folder and a FakeApp whose data folder points inside it. Tests
 * then build AppState with start() on fake services and read files back with file_text. SetUp must
 * run before start(), because start defaults the store path to state_file() under dir. TearDown
 * closes the sampler, waits for background workers, and only then deletes the folder.
 */
#pragma once
// A running program's state on test doubles: FakeApp, fake platform
// services and a state file in a fresh temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/worker.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/fake_platform.hpp"
#include "model/app_state.hpp"

namespace zivq::testing {

class PickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and a per-process counter together name the folder, so parallel test
        // processes and successive tests in one process get different folders.
        dir = std::filesystem::temp_directory_path() /
              ("zivq-picker-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        // Removing first means a folder left by an earlier run with the same id and counter starts
        // empty.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // Only the path is set; the data folder itself is not created, so tests can check whether
        // setup creates it.
        app->data_dir = dir / "data";
    }
    void TearDown() override {
        // A sampler left open holds the app, which holds the sampler: close it.
        fakes.sampler->select(std::nullopt);
        // Waiting before remove_all means no background work is still running when its folder
        // disappears.
        wait_for_workers();
        std::filesystem::remove_all(dir);
    }

    // Builds AppState as setup would and hands it to the fake shell.
    AppState& start(Store store = {}, bool shortcut_ok = true) {
        // A store without a path falls back to state.json under the data folder.
        if (!store.path) store.path = state_file();
        app->manage(std::make_shared<AppState>(std::move(store), shortcut_ok, fakes.services(),
                                               Endpoints{"http://127.0.0.1:9", "testclient",
                                                         "http://127.0.0.1:9", "https://zivq.example/"}));
        return state();
    }
    AppState& state() { return app->state<AppState>(); }
    shell::AppHandle handle() { return app; }
    std::filesystem::path state_file() const { return dir / "data" / "state.json"; }
    std::string file_text(const std::filesystem::path& path) const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Builds history newest first. With entries=2 and next_id=5, ids are 5 and 4, picked_at is
    // 1005 and 1004, red is 0 and 1, and each uid ends in 100000000000 plus the index.
    static Store store_with(std::size_t entries, std::uint64_t next_id) {
        Store store;
        for (std::size_t i = 0; i < entries; ++i) {
            Entry entry;
            entry.id = next_id - i;
            entry.color = Rgb{static_cast<std::uint8_t>(i), 0, 0};
            entry.picked_at = 1000 + next_id - i;
            entry.uid = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
            store.history.push_back(entry);
        }
        store.next_id = next_id;
        return store;
    }

    std::shared_ptr<FakeApp> app = FakeApp::create();
    FakeServices fakes;
    std::filesystem::path dir;

private:
    // A function-local static, shared by every fixture instance in the process.
    static int& counter() {
        static int value = 0;
        return value;
    }
};

}  // namespace zivq::testing
