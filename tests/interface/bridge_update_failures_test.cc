// The ways an update fails, through the real backend: the feed check, stager and exchange over a
// local HTTPS feed for the update host, releases made by mevaro-bundle, the image tools, the
// swap and the relaunch. Each way must end in a message of its own in the phase line and in the
// alert, with the installed bundle as it was, the server unpaused, and nothing of the update
// left: no work directory, no mount, no process.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <set>

#include "interface/bridge_update_controller.h"
#include "interface/update_controller_harness.h"
#include "platform/paths.h"
#include "support/eventually.h"
#include "support/file_size_limit.h"
#include "update/update_host_server.h"
#include "update/update_release_fixture.h"
#include "update/verify/bundle_file_list.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Phase = BridgeUpdatePhase::Kind;
using Controller = BridgeUpdateController;

// The processes whose command line names `text`.
std::vector<std::string> processesNaming(const std::string& text) {
  // Scans /proc for numeric directory names and skips the test's own pid, so the test never
  // reports itself. Each match comes back as "pid: cmdline" for the failure message. The
  // error_code overloads end the loop quietly, instead of throwing, when /proc cannot be listed or
  // an entry cannot be stepped past.
  std::vector<std::string> found;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos ||
        pid == std::to_string(::getpid())) {
      continue;
    }
    std::ifstream in(it->path() / "cmdline");
    // cmdline holds the arguments separated by NUL bytes. Reading it whole lets find() match text
    // inside any one argument, and a process that has already exited leaves line empty.
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.find(text) != std::string::npos) found.push_back(pid.append(": ").append(line));
  }
  return found;
}

// The update's folders left in `base`.
std::vector<fs::path> workDirectoriesIn(const fs::path& base) {
  // Only the top level of base is listed. A missing or unreadable base yields an empty list, which
  // the checks read as nothing left behind.
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(".mevaro-")) found.push_back(it->path());
  }
  return found;
}

class BridgeUpdateFailuresTest : public testing::UpdateControllerHarness {
 protected:
  void SetUp() override {
    UpdateControllerHarness::SetUp();
    ASSERT_TRUE(defaults.set(Controller::welcomeShownKey, true));
    fs::create_directories(applications);
    // The installed app is build 56, the same build number the stager is given in backend(), so
    // the comparison is against release 57 below.
    auto installed = testing::makeRelease(dir.path() / "installed-56", 56, executable(56));
    fs::rename(installed.bundle, installedBundle);
    // A large file of zeros: a small image, but more to copy than a nearly full disk takes.
    fs::create_directories(dir.path() / "resources");
    // 4 << 20 is 4,194,304 bytes, four times the 1 << 20 limit that the disk-full case sets.
    std::ofstream(dir.path() / "resources" / "zeros") << std::string(std::size_t{4} << 20, '\0');
    // Build 57 is made with the test signing key, whose public half backend() gives the stager as
    // the installed signing key, and it carries the zeros file among its resources.
    newer = testing::makeRelease(dir.path() / "release-57", 57, executable(57),
                                 testing::testSigningKeyFile(),
                                 {"--resources", (dir.path() / "resources").string()});
  }

  fs::path executable(std::int64_t build) {
    return testing::writeReleaseExecutable(dir.path(), build, dir.path() / "started");
  }

  // Serves the feed naming `release` and its image.
  void serveRelease(const testing::Release& release) {
    // The feed and the image are read once here and captured by value, so each request is answered
    // from memory.
    const std::string feed = release.manifest.encode();
    host.server.handle("/bridge/latest.json",
                       [feed](const testing::HttpsTestRequest&, testing::HttpsTestConnection& c) {
                         c.respond(200, feed, {{"Content-Type", "application/json"}});
                       });
    const std::string image = testing::readFile(release.image);
    host.server.handle(release.manifest.url.path,
                       [image](const testing::HttpsTestRequest&, testing::HttpsTestConnection& c) {
                         c.respond(200, image);
                       });
  }

  std::shared_ptr<InstallerUpdateBackend> backend(const BridgeUpdateSession& session,
                                                  ImageTools tools) const {
    // The checker and the stager's downloader get the same session, so a connectTo override set by
    // a case reaches both the feed check and the download.
    UpdateStager stager;
    stager.installed.application = installedBundle;
    stager.installed.bundleIdentifier = std::string(kBridgeBundleIdentifier);
    stager.installed.build = 56;
    stager.installed.signingKey = testing::testPublicKey();
    stager.downloader.session = session;
    stager.tools = std::move(tools);
    return std::make_shared<InstallerUpdateBackend>(BridgeUpdateChecker{session}, std::move(stager),
                                                    SystemVersion{2, 36, 0}, 500ms);
  }

  UserDefaults defaults{dir.path() / "defaults.json"};
  testing::UpdateHostServer host;
  fs::path applications = dir.path() / "Applications";
  fs::path installedBundle = applications / std::string(kApplicationBundleName);
  testing::Release newer;
};

TEST_F(BridgeUpdateFailuresTest, EveryFailureTellsItsOwnMessageAndLeavesTheBridgeAsItWas) {
  const std::string offer = "Version 1.57 is available";
  const std::string notInstalled = "The update was not installed";
  const std::string checkFailed = "Could not check for updates";
  // Replaces the feed handler with a fixed status and body. Each case starts from a 404 feed this
  // way, and its arrange may then register the feed path again.
  const auto answer = [this](int status, const std::string& body) {
    host.server.handle("/bridge/latest.json", [status, body](const testing::HttpsTestRequest&,
                                                             testing::HttpsTestConnection& c) {
      c.respond(status, body);
    });
  };
  struct Setting {
    BridgeUpdateSession session;
    ImageTools tools;
    // Kept for the whole run and reset only after the controller is gone, so restoring modes and
    // checking the bundle happen without it.
    std::optional<testing::ScopedFileSizeLimit> fullDisk;
  };
  struct Case {
    const char* name;
    std::function<void(Setting&)> arrange;
    std::string says;  // the phase's message starts so
    // Alert titles in the order shown. The run also waits until exactly this many alerts have
    // appeared.
    std::vector<std::string> titles;
    // Only the handover case expects available; every other case must end as failed.
    Phase phase = Phase::failed;
    bool needsModes = false;  // folder modes stop the user; root passes them
  };
  const Case kCases[] = {
      {"feed unreachable",
       [&](Setting& s) { s.session.connectTo = {std::string(updateHost()) + ":443:127.0.0.1:1"}; },
       "",
       {checkFailed}},
      {"feed answers 404",
       [&](Setting&) { answer(404, "Not Found"); },
       std::string(updateHost()) + " answered with HTTP 404.",
       {checkFailed}},
      {"feed answers garbage",
       [&](Setting&) { answer(200, "<html>maintenance</html>"); },
       "The update information on " + std::string(updateHost()) + " could not be read.",
       {checkFailed}},
      {"bad signature",
       [&](Setting&) {
         // The forged release is built without the signing key argument, and its executable is
         // then replaced and the release repacked, so the served bundle is not the one makeRelease
         // produced.
         auto forged = testing::makeRelease(dir.path() / "release-57-forged", 57, executable(57));
         testing::writeFile(bundleExecutablePath(forged.bundle), "#!/bin/sh\nexit 0\n",
                            fs::perms(0755));
         testing::repack(forged);
         serveRelease(forged);
       },
       "The downloaded app is not signed by the Mevaro developer: ",
       {offer, notInstalled}},
      {"FUSE missing and unsquashfs absent",
       [&](Setting& s) {
         serveRelease(newer);
         // With FUSE off, the image must be unpacked by a tool. The runner looks for each tool
         // under no-tools, which is never created, so none can start. The expected message still
         // names /usr/bin/unsquashfs, the path that was asked for.
         s.tools.useFUSE = false;
         s.tools.runner = [missing = dir.path() / "no-tools"](
                              const fs::path& executable, const std::vector<std::string>& args) {
           return runTool(missing / executable.filename(), args, 30s);
         };
       },
       "The disk image could not be opened: /usr/bin/unsquashfs could not be started.",
       {offer, notInstalled}},
      {"disk full while copying",
       [&](Setting& s) {
         serveRelease(newer);
         // Sets a limit of 1 << 20, a quarter of the zeros file, so copying the new bundle cannot
         // finish. says is empty because the wording is left open, but its uniqueness is still
         // checked.
         s.fullDisk.emplace(1 << 20);
       },
       "",
       {offer, notInstalled}},
      {"folder not writable: the image is handed over",
       [&](Setting&) {
         serveRelease(newer);
         // A read-only Applications folder keeps the stager from writing beside the installed
         // bundle. The update then stays available and the image is handed to Downloads, which the
         // else branch below checks.
         fs::permissions(applications, fs::perms(0555));
       },
       "",
       {offer, "Finish the update in a terminal"},
       Phase::available,
       true},
      {"folder and Downloads not writable",
       [&](Setting&) {
         serveRelease(newer);
         fs::permissions(applications, fs::perms(0555));
         // A regular file where the Downloads folder should be leaves no place to hand the image
         // over, so this case ends as failed.
         testing::writeFile(paths::downloadsDirectory(), "not a folder", fs::perms(0644));
       },
       "",
       {offer, notInstalled},
       Phase::failed,
       true},
      {"relaunch impossible: the finisher cannot be executed",
       [&](Setting&) {
         serveRelease(newer);
         // Clearing the execute bits of the installed executable makes starting it fail with
         // Permission denied. The loop restores 0755 after every case.
         fs::permissions(bundleExecutablePath(installedBundle), fs::perms(0644));
       },
       "The bridge could not restart into version 1.57: Permission denied",
       {offer, notInstalled}},
      {"relaunch impossible: the finisher never runs",
       [&](Setting&) { serveRelease(newer); },
       "The bridge could not restart into version 1.57: No such process",
       {offer, notInstalled}},
  };

  // Every failed message must differ from all earlier ones. This is where each case's own message
  // is enforced, also for cases whose says is empty.
  std::set<std::string> messages;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Folder modes do not stop root, so the two mode cases are skipped rather than failing when
    // run as root.
    if (c.needsModes && ::geteuid() == 0) {
      std::cerr << "skipped \"" << c.name << "\": root is not stopped by folder modes\n";
      continue;
    }
    alerts.shown.clear();
    alerts.answers = {0};  // Install and restart
    answer(404, "Not Found");
    Setting setting{host.session(), {}, std::nullopt};
    setting.tools.log = [](std::string_view) {};
    // The bundle is scanned before arrange changes any mode, so the final comparison covers
    // everything the update could have touched.
    const auto before = scanBundle(installedBundle);
    ASSERT_TRUE(before.has_value());
    c.arrange(setting);

    // A fresh controller and backend for each case, built from the case's session and tools after
    // arrange has changed them.
    controller =
        Controller::create(executor, defaults, backend(setting.session, setting.tools), options());
    controller->start(model);
    controller->check(true);
    // Waits, for at most 60 seconds, until the controller is idle and the case's number of alerts
    // has been shown. runPending then runs whatever is still queued.
    ASSERT_TRUE(executor.runUntil(
        [&] { return !controller->phase().isBusy() && alerts.shown.size() == c.titles.size(); },
        60s));
    executor.runPending();
    // The phase is copied before the controller is destroyed, and all later reads use the copy.
    const BridgeUpdatePhase phase = controller->phase();
    controller.reset();  // waits for its workers
    // The limit and the modes are undone before the checks, even in cases that never changed them,
    // so the bundle scan and the removal of Downloads can read and delete what they need.
    setting.fullDisk.reset();
    fs::permissions(applications, fs::perms(0755));
    fs::permissions(bundleExecutablePath(installedBundle), fs::perms(0755));

    EXPECT_EQ(titles(), c.titles);
    EXPECT_EQ(phase.kind, c.phase);
    // Every case expects at least one title, and runUntil waited for that count, so back() has an
    // alert to read.
    const std::string& text = alerts.shown.back().informativeText;
    if (c.phase == Phase::failed) {
      // The phase line ("Update Failed – Details…") and the alert tell the same message.
      EXPECT_EQ(phase.message.rfind(c.says, 0), 0u) << phase.message;
      // The alert may add more after the message, but it must begin with it.
      EXPECT_EQ(text.rfind(phase.message, 0), 0u) << text;
      EXPECT_TRUE(messages.insert(phase.message).second) << "told before: " << phase.message;
    } else {
      const auto image = paths::downloadsDirectory() / "MevaroCLIBridge-57.squashfs";
      EXPECT_NE(text.find(image.string()), std::string::npos) << text;
      EXPECT_TRUE(fs::exists(image));
    }
    // Downloads is removed every time, whether it holds a handed-over image or the blocking file
    // from the second mode case.
    fs::remove_all(paths::downloadsDirectory());
    // What every case must leave behind: no termination, the server not paused, the bundle as
    // scanned before, no work folders, and no mounts.
    EXPECT_EQ(terminations, 0);
    EXPECT_FALSE(servers.made.back()->paused());
    EXPECT_EQ(scanBundle(installedBundle), before) << "the installed bundle changed";
    EXPECT_TRUE(workDirectoriesIn(applications).empty());
    EXPECT_TRUE(workDirectoriesIn(paths::temporaryDirectory()).empty());
    EXPECT_FALSE(testing::hasMountBelow(dir.path()));
    EXPECT_FALSE(testing::hasMountBelow(paths::temporaryDirectory()));
    const std::string ours = dir.path().string();
    // Child processes may still be exiting after the controller is gone, so the check is retried.
    // Any process whose command line names the test directory counts as left over.
    EXPECT_TRUE(testing::eventually([&] { return processesNaming(ours).empty(); }))
        << ::testing::PrintToString(processesNaming(ours));
  }
}

}  // namespace
}  // namespace mevaro
