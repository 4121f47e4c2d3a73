#pragma once
// A phone behind the stand-in adb (tests/support/fake_adb.h) for tests that call
// the phone handlers directly: one ready phone "emu-1" with a 200 x 400 screen
// whose `input` tool takes anything, and the folders, search path and knowledge
// file of one test.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/session/session.h"
#include "env_guard.h"
#include "fake_adb.h"
#include "scratch_dir.h"

namespace tovak::test {

class FakePhone : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(scratch_.path() / "tmp");
        adb_ = std::make_unique<FakeAdb>(scratch_.path() / "bin" / "adb");
        env_.set("PATH", (scratch_.path() / "bin").string());
        env_.set("TMPDIR", (scratch_.path() / "tmp").string());
        env_.set("TOVAK_KNOWLEDGE_PATH", scratch_.file("knowledge.json"));
        env_.unset("TOVAK_MOBILE_SERIAL");
        session_.path = scratch_.file("session.json");
        adb_->answer({"devices"}, "List of devices attached\nemu-1\tdevice\n");
        adb_->answer({"-s", "emu-1", "shell", "wm", "size"}, "Physical size: 200x400\n");
        adb_->answer_prefix({"-s", "emu-1", "shell", "input"});
    }

    size_t count_calls(const AdbCall& call) const {
        size_t n = 0;
        for (const auto& c : adb_->calls()) n += c == call;
        return n;
    }
    // The phone's commands since the first `from` calls, its screen-size queries aside.
    std::vector<AdbCall> phone_commands_since(size_t from) const {
        const auto all = adb_->calls();
        std::vector<AdbCall> out;
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].size() > 3 && all[i][2] == "shell" && all[i][3] != "wm") out.push_back(all[i]);
        return out;
    }

    ScratchDir scratch_;
    EnvGuard env_;
    std::unique_ptr<FakeAdb> adb_;
    session::LoadedSession session_;
};

}  // namespace tovak::test
