/*
 * Runs the transition table as one std::visit over the event variant. Each alternative has its own
 * branch, which first checks that the current phase kind is the one that asked for this outcome
 * and returns nothing otherwise. The branch then builds the next phase and its effects. to and
 * stay assemble a step, and withManifest carries the manifest through the downloading, waiting and
 * installing phases. The final static_assert stops compilation if a variant alternative has no
 * branch of its own.
 */
#include "interface/update_phase_table.h"

#include <type_traits>
#include <utility>

namespace mevaro {

namespace {

using Kind = BridgeUpdatePhase::Kind;
using Effect = UpdateEffect;

// The step moves to `phase` and runs the effects in the order given.
UpdateStep to(BridgeUpdatePhase phase, std::vector<Effect> effects) {
  return {std::move(phase), std::move(effects)};
}
// An empty phase tells the controller to keep its phase while it still carries out the effects.
UpdateStep stay(std::vector<Effect> effects) { return {std::nullopt, std::move(effects)}; }

// The same phase kind with the manifest the phase carries (the one being installed).
BridgeUpdatePhase withManifest(Kind kind, const BridgeUpdatePhase& from) {
  // Only the kind changes; the third member is left default. For example, downloading with
  // manifest M becomes waitingForRequests with M.
  return BridgeUpdatePhase{kind, from.manifest, {}};
}

}  // namespace

std::optional<UpdateStep> updateStep(const BridgeUpdatePhase& phase, const UpdateEvent& event) {
  return std::visit(
      [&phase](const auto& e) -> std::optional<UpdateStep> {
        using E = std::decay_t<decltype(e)>;
        const Kind kind = phase.kind;
        if constexpr (std::is_same_v<E, UpdateEvents::CheckStarts>) {
          // This check guards both manual and automatic checks, so a check that arrives while
          // checking or installing changes nothing.
          if (phase.isBusy()) return std::nullopt;
          return to(BridgeUpdatePhase::of(Kind::checking), {Effect::fetchManifest});
        } else if constexpr (std::is_same_v<E, UpdateEvents::CheckFailed>) {
          if (kind != Kind::checking) return std::nullopt;
          std::vector<Effect> effects;
          // An automatic check that fails shows no dialog; it only leaves the failed phase behind
          // for the menu.
          if (e.userInitiated) effects.push_back(Effect::tellCheckFailed);
          return to(BridgeUpdatePhase::failed(e.message), std::move(effects));
        } else if constexpr (std::is_same_v<E, UpdateEvents::Checked>) {
          if (kind != Kind::checking) return std::nullopt;
          using Verdict = BridgeUpdateAvailability::Kind;
          switch (e.verdict.kind) {
            case Verdict::available:
              // In both cases the check is recorded first. A manual check then opens the offer,
              // while an automatic one writes the headless line.
              return to(BridgeUpdatePhase::with(Kind::available, *e.verdict.manifest),
                        {Effect::recordCheck,
                         e.userInitiated ? Effect::offerInstall : Effect::announceUpdate});
            case Verdict::requiresNewerSystem: {
              std::vector<Effect> effects{Effect::recordCheck};
              if (e.userInitiated) effects.push_back(Effect::tellRequiresNewerSystem);
              return to(BridgeUpdatePhase::with(Kind::requiresNewerSystem, *e.verdict.manifest),
                        std::move(effects));
            }
            case Verdict::upToDate: {
              std::vector<Effect> effects{Effect::recordCheck};
              if (e.userInitiated) effects.push_back(Effect::tellUpToDate);
              return to(BridgeUpdatePhase::of(Kind::upToDate), std::move(effects));
            }
          }
          // This is reached only for a verdict outside the three cases above, and it is refused
          // like any other unknown pair.
          return std::nullopt;
        } else if constexpr (std::is_same_v<E, UpdateEvents::InstallStarts>) {
          if (phase.isBusy()) return std::nullopt;
          // The manifest comes from the event, because the phase being left may carry none, as
          // idle does.
          return to(BridgeUpdatePhase::with(Kind::downloading, e.manifest), {Effect::stage});
        } else if constexpr (std::is_same_v<E, UpdateEvents::StagingFailed>) {
          if (kind != Kind::downloading) return std::nullopt;
          return to(BridgeUpdatePhase::failed(e.message), {Effect::tellInstallFailed});
        } else if constexpr (std::is_same_v<E, UpdateEvents::Staged>) {
          if (kind != Kind::downloading) return std::nullopt;
          // The phase stays downloading so that the hand-over's outcome, HandedOver or
          // HandOverFailed, passes the downloading check below.
          if (!e.canReplace) return stay({Effect::handOver});
          return to(withManifest(Kind::waitingForRequests, phase),
                    {Effect::pauseServer, Effect::awaitNoRequests});
        } else if constexpr (std::is_same_v<E, UpdateEvents::HandedOver>) {
          if (kind != Kind::downloading) return std::nullopt;
          // The phase goes back to available with the same manifest, so the menu can offer that
          // version again once the image was kept.
          return to(withManifest(Kind::available, phase),
                    {Effect::discardStaged, Effect::tellHandedOver});
        } else if constexpr (std::is_same_v<E, UpdateEvents::HandOverFailed>) {
          if (kind != Kind::downloading) return std::nullopt;
          return to(BridgeUpdatePhase::failed(e.message),
                    {Effect::discardStaged, Effect::tellInstallFailed});
        } else if constexpr (std::is_same_v<E, UpdateEvents::NoRequestsInFlight>) {
          if (kind != Kind::waitingForRequests) return std::nullopt;
          // The bundle is replaced only after the paused server has no request left, so no
          // analysis runs while it changes.
          return to(withManifest(Kind::installing, phase), {Effect::replace});
        } else if constexpr (std::is_same_v<E, UpdateEvents::ReplaceFailed>) {
          if (kind != Kind::installing) return std::nullopt;
          return to(BridgeUpdatePhase::failed(e.message),
                    {Effect::discardStaged, Effect::resumeServer, Effect::tellInstallFailed});
        } else if constexpr (std::is_same_v<E, UpdateEvents::Replaced>) {
          if (kind != Kind::installing) return std::nullopt;
          // The phase stays installing, so the relaunch's outcome is still accepted.
          return stay({Effect::relaunch});
        } else if constexpr (std::is_same_v<E, UpdateEvents::RelaunchStarted>) {
          if (kind != Kind::installing) return std::nullopt;
          return stay({Effect::shutDown});
        } else if constexpr (std::is_same_v<E, UpdateEvents::RelaunchFailed>) {
          if (kind != Kind::installing) return std::nullopt;
          // The phase stays installing, so PutBackFinished is still accepted after the old bundle
          // is put back.
          return stay({Effect::putBack});
        } else {
          static_assert(std::is_same_v<E, UpdateEvents::PutBackFinished>);
          if (kind != Kind::installing) return std::nullopt;
          // With the old bundle back, the update counts as failed. Without it, the new bundle
          // stays and is used once the bridge is reopened. Both paths resume the server.
          if (e.putBack) {
            return to(BridgeUpdatePhase::failed(e.message),
                      {Effect::discardStaged, Effect::resumeServer, Effect::tellInstallFailed});
          }
          return to(withManifest(Kind::installedPendingRestart, phase),
                    {Effect::discardStaged, Effect::resumeServer, Effect::tellPendingRestart});
        }
      },
      event);
}

}  // namespace mevaro
