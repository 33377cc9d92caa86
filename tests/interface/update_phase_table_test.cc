/*
 * Exercises updateStep, which maps the current BridgeUpdatePhase and an UpdateEvent to an optional
 * step holding an optional next phase and an ordered list of UpdateEffect values. A missing step
 * means the event is refused in that phase. A step with no phase keeps the phase and only asks for
 * effects. The first table walks the accepted transitions: starting a check, staging, hand-over,
 * waiting for requests, replacement, relaunch and put-back. For each row it also checks the rules
 * on pausing and resuming the server and on which effect comes last. The second table lists events
 * that must be refused, so late or stale outcomes cannot move the machine.
 */
#include "interface/update_phase_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mevaro {
namespace {

using Kind = BridgeUpdatePhase::Kind;
using Effect = UpdateEffect;
using Phase = BridgeUpdatePhase;
using Events = UpdateEvents;

// Every phase with a manifest in these tests is built from this one value. That way the phases
// updateStep derives from an event's manifest compare equal to the expected ones.
BridgeUpdateManifest manifest() {
  BridgeUpdateManifest made;
  made.version = "1.11";
  made.build = 11;
  return made;
}

// Shorthand for a phase of the given kind that carries the shared manifest.
Phase with(Kind kind) { return Phase::with(kind, manifest()); }

// Phases without a manifest, reused as the source phase of many rows.
const Phase kIdle = Phase::of(Kind::idle);
const Phase kChecking = Phase::of(Kind::checking);

// The transitions of the update machine, row by row, as the controller meets them.
TEST(UpdatePhaseTableTest, EachTransitionGivesItsPhaseAndEffects) {
  static const struct {
    const char* name;
    Phase from;
    UpdateEvent event;
    std::optional<Phase> to;  // nothing: the phase stays
    // Compared as a vector, so the order of effects is part of each row's expectation.
    std::vector<Effect> effects;
  } kCases[] = {
      // A check starts from any phase that is not busy.
      {"a check starts", kIdle, Events::CheckStarts{true}, kChecking, {Effect::fetchManifest}},
      {"a check starts after a failure",
       Phase::failed("x"),
       Events::CheckStarts{false},
       kChecking,
       {Effect::fetchManifest}},
      {"a check starts with an update waiting",
       with(Kind::available),
       Events::CheckStarts{false},
       kChecking,
       {Effect::fetchManifest}},
      // checking → failed
      {"a check the user asked for fails",
       kChecking,
       Events::CheckFailed{"offline", true},
       Phase::failed("offline"),
       {Effect::tellCheckFailed}},
      {"an automatic check fails quietly",
       kChecking,
       Events::CheckFailed{"offline", false},
       Phase::failed("offline"),
       {}},
      // checking → the verdict
      {"the user's check finds an update",
       kChecking,
       Events::Checked{BridgeUpdateAvailability::available(manifest()), true},
       with(Kind::available),
       {Effect::recordCheck, Effect::offerInstall}},
      {"an automatic check finds an update",
       kChecking,
       Events::Checked{BridgeUpdateAvailability::available(manifest()), false},
       with(Kind::available),
       {Effect::recordCheck, Effect::announceUpdate}},
      {"the user's check finds one for a newer system",
       kChecking,
       Events::Checked{BridgeUpdateAvailability::requiresNewerSystem(manifest()), true},
       with(Kind::requiresNewerSystem),
       {Effect::recordCheck, Effect::tellRequiresNewerSystem}},
      {"an automatic check finds one for a newer system",
       kChecking,
       Events::Checked{BridgeUpdateAvailability::requiresNewerSystem(manifest()), false},
       with(Kind::requiresNewerSystem),
       {Effect::recordCheck}},
      {"the user's check finds nothing newer",
       kChecking,
       Events::Checked{BridgeUpdateAvailability::upToDate(), true},
       Phase::of(Kind::upToDate),
       {Effect::recordCheck, Effect::tellUpToDate}},
      {"an automatic check finds nothing newer",
       kChecking,
       Events::Checked{BridgeUpdateAvailability::upToDate(), false},
       Phase::of(Kind::upToDate),
       {Effect::recordCheck}},
      // An installation starts from any phase that is not busy.
      {"an installation starts",
       with(Kind::available),
       Events::InstallStarts{manifest()},
       with(Kind::downloading),
       {Effect::stage}},
      {"an installation starts after a put-back",
       with(Kind::rolledBack),
       Events::InstallStarts{manifest()},
       with(Kind::downloading),
       {Effect::stage}},
      // downloading → …
      {"staging fails",
       with(Kind::downloading),
       Events::StagingFailed{"bad image"},
       Phase::failed("bad image"),
       {Effect::tellInstallFailed}},
      {"cannot replace: the image is handed over",
       with(Kind::downloading),
       Events::Staged{false},
       std::nullopt,
       {Effect::handOver}},
      {"the image was handed over",
       with(Kind::downloading),
       Events::HandedOver{"/d/i.squashfs"},
       with(Kind::available),
       {Effect::discardStaged, Effect::tellHandedOver}},
      {"moving the image fails",
       with(Kind::downloading),
       Events::HandOverFailed{"disk full"},
       Phase::failed("disk full"),
       {Effect::discardStaged, Effect::tellInstallFailed}},
      {"can replace: wait for the requests",
       with(Kind::downloading),
       Events::Staged{true},
       with(Kind::waitingForRequests),
       {Effect::pauseServer, Effect::awaitNoRequests}},
      // waitingForRequests → installing
      {"no request in flight",
       with(Kind::waitingForRequests),
       Events::NoRequestsInFlight{},
       with(Kind::installing),
       {Effect::replace}},
      // installing → …
      {"the replacement fails",
       with(Kind::installing),
       Events::ReplaceFailed{"read-only"},
       Phase::failed("read-only"),
       {Effect::discardStaged, Effect::resumeServer, Effect::tellInstallFailed}},
      {"replaced: relaunch",
       with(Kind::installing),
       Events::Replaced{},
       std::nullopt,
       {Effect::relaunch}},
      {"the relaunch started: the process ends",
       with(Kind::installing),
       Events::RelaunchStarted{},
       std::nullopt,
       {Effect::shutDown}},
      {"the relaunch cannot start: put the old bundle back",
       with(Kind::installing),
       Events::RelaunchFailed{"ENOEXEC"},
       std::nullopt,
       {Effect::putBack}},
      {"put back: the installation failed",
       with(Kind::installing),
       Events::PutBackFinished{true, "could not restart", "ENOEXEC"},
       Phase::failed("could not restart"),
       {Effect::discardStaged, Effect::resumeServer, Effect::tellInstallFailed}},
      {"not put back: installed, pending a restart",
       with(Kind::installing),
       Events::PutBackFinished{false, "could not restart", "ENOEXEC"},
       with(Kind::installedPendingRestart),
       {Effect::discardStaged, Effect::resumeServer, Effect::tellPendingRestart}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each row calls updateStep once, starting from the row's own phase.
    const auto step = updateStep(c.from, c.event);
    // ASSERT rather than EXPECT because the checks below dereference the step.
    ASSERT_TRUE(step.has_value());
    // Both sides are optional phases, so a row with no target passes only when the step leaves the
    // phase unchanged.
    EXPECT_EQ(step->phase, c.to);
    EXPECT_EQ(step->effects, c.effects);

    // The server is paused only on the way into waitingForRequests, and resumed on every way
    // out of a paused installation that does not end the process.
    const auto has = [&step](Effect e) {
      return std::find(step->effects.begin(), step->effects.end(), e) != step->effects.end();
    };
    // A source phase of waitingForRequests or installing means pauseServer already ran on the way
    // in.
    const bool paused = c.from.kind == Kind::waitingForRequests || c.from.kind == Kind::installing;
    // Only the row "can replace: wait for the requests" enters waitingForRequests, so it is the
    // only row allowed to list pauseServer.
    EXPECT_EQ(has(Effect::pauseServer),
              step->phase && step->phase->kind == Kind::waitingForRequests);
    // For example, "the replacement fails" goes from installing to failed, which is not busy, so
    // resumeServer must appear. "replaced: relaunch" keeps the phase, so it must not. "the
    // relaunch started" shuts the process down instead.
    EXPECT_EQ(has(Effect::resumeServer), paused && step->phase && !step->phase->isBusy());
    // An effect that may report its outcome at once comes last, so the step is complete when
    // the next one begins.
    for (const Effect atOnce : {Effect::handOver, Effect::awaitNoRequests, Effect::putBack}) {
      if (has(atOnce)) {
        EXPECT_EQ(step->effects.back(), atOnce);
      }
    }
  }
}

// While busy, a new check or installation does nothing; an outcome that arrives in a phase
// that did not ask for it (a late notice, a stale worker) does nothing either.
TEST(UpdatePhaseTableTest, RefusedEventsChangeNothing) {
  // Each row has only a phase and an event. A refused event yields no step at all, so there is no
  // target or effect list to give.
  static const struct {
    const char* name;
    Phase from;
    UpdateEvent event;
  } kCases[] = {
      {"a check while checking", kChecking, Events::CheckStarts{true}},
      {"a check while downloading", with(Kind::downloading), Events::CheckStarts{true}},
      {"a check while waiting for requests", with(Kind::waitingForRequests),
       Events::CheckStarts{false}},
      {"a check while installing", with(Kind::installing), Events::CheckStarts{true}},
      {"an installation while checking", kChecking, Events::InstallStarts{manifest()}},
      {"an installation while downloading", with(Kind::downloading),
       Events::InstallStarts{manifest()}},
      {"an installation while installing", with(Kind::installing),
       Events::InstallStarts{manifest()}},
      {"a verdict with no check running", kIdle,
       Events::Checked{BridgeUpdateAvailability::upToDate(), true}},
      {"a failed check with no check running", with(Kind::available),
       Events::CheckFailed{"x", true}},
      {"staged while checking", kChecking, Events::Staged{true}},
      {"handed over while waiting", with(Kind::waitingForRequests), Events::HandedOver{"/i"}},
      {"no requests while still downloading", with(Kind::downloading),
       Events::NoRequestsInFlight{}},
      {"a late notice of no requests while installing", with(Kind::installing),
       Events::NoRequestsInFlight{}},
      {"a late notice of no requests after a failure", Phase::failed("x"),
       Events::NoRequestsInFlight{}},
      {"a replacement outcome while waiting", with(Kind::waitingForRequests),
       Events::ReplaceFailed{"x"}},
      {"a relaunch outcome while idle", kIdle, Events::RelaunchStarted{}},
      {"a put-back outcome after a failure", Phase::failed("x"),
       Events::PutBackFinished{true, "x", "y"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A refusal is no step at all, which differs from a step that keeps the phase but still
    // carries effects.
    EXPECT_EQ(updateStep(c.from, c.event), std::nullopt);
  }
}

}  // namespace
}  // namespace mevaro
