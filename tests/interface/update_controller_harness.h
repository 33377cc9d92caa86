#pragma once

// What the update controller's tests share: a real bridge model over a fake server, listening,
// on a main thread the test pumps, and the toolkit's dialogs recorded.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interface/bridge_update_controller.h"
#include "interface/recording_toolkit.h"
#include "support/model_fakes.h"
#include "support/pumped_executor.h"
#include "support/temp_dir.h"

namespace mevaro::testing {

class UpdateControllerHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    model = makeFakeModel(executor, runner, servers, dir.path());
    ASSERT_NE(model, nullptr);
    model->start();
    ASSERT_TRUE(executor.runUntil([this] {
      return model->serverState().kind == BridgeModel::ServerState::Kind::listening &&
             !model->isRefreshingTools();
    }));
  }
  void TearDown() override {
    controller.reset();  // waits for its workers
    model.reset();
  }

  // The recording dialogs (none when `dialogs` is false: headless), a 1 ms request poll, the
  // terminations counted, en_US in UTC.
  BridgeUpdateController::Options options(bool dialogs = true) {
    BridgeUpdateController::Options o;
    if (dialogs) {
      o.alerts = &alerts;
      o.application = &application;
      o.workspace = &workspace;
    }
    o.requestPollInterval = std::chrono::milliseconds(1);
    o.terminate = [this] { ++terminations; };
    o.formattingLocale = "en_US";
    o.timeZoneID = "UTC";
    return o;
  }

  std::vector<std::string> titles() const {
    std::vector<std::string> shown;
    for (const Alert& alert : alerts.shown) shown.push_back(alert.messageText);
    return shown;
  }
  FakeServer& server() { return *servers.made.back(); }

  TempDir dir;
  PumpedExecutor executor;
  std::shared_ptr<SurveyRunner> runner = std::make_shared<SurveyRunner>();
  ServerRecorder servers;
  std::shared_ptr<BridgeModel> model;
  RecordingAlerts alerts;
  RecordingApplication application;
  RecordingWorkspace workspace;
  int terminations = 0;
  std::shared_ptr<BridgeUpdateController> controller;
};

}  // namespace mevaro::testing
