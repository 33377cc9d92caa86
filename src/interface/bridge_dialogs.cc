/*
 * Builds the shell's dialogs and the About text as plain data, passing each string through
 * localized() at call time, so the language of the moment shows on the next call. downloadPageURL
 * picks the page language from the locale; aboutCredits and the alerts only assemble paragraphs
 * and buttons, leaving display to the toolkit.
 */
#include "interface/bridge_dialogs.h"

#include "platform/interface_language.h"
#include "platform/localization.h"
#include "platform/text.h"

namespace mevaro {

std::string downloadPageURL(std::string_view updateHost) {
  // The first two letters of the locale, lowercased: "SK_sk" gives "sk". A shorter or empty locale
  // yields whatever is there, which falls to "en".
  const std::string language = text::asciiLower(InterfaceLanguage::locale().substr(0, 2));
  const std::string web = language == "cs" || language == "sk" ? language : "en";
  return "https://" + std::string(updateHost) + "/" + web + "/bridge.html";
}

AboutCredits aboutCredits(std::optional<std::uint16_t> port, std::string_view updateHost) {
  AboutCredits credits;
  credits.paragraphs.push_back(
      {localized(MEVARO_TEXT(
           "Runs the Claude Code, Codex or Antigravity installed on this computer for Mevaro.")),
       std::nullopt});
  // The listening line appears only while a port is known.
  if (port) {
    credits.paragraphs.push_back(
        {localized(MEVARO_TEXT("Listening on 127.0.0.1:{1} for Mevaro"), {std::to_string(*port)}),
         std::nullopt});
  }
  // The last paragraph shows the bare host as its text and carries the download page as its link.
  credits.paragraphs.push_back({std::string(updateHost), downloadPageURL(updateHost)});
  return credits;
}

Alert descriptorProblemAlert(const std::string& message) {
  Alert alert;
  alert.messageText = localized(MEVARO_TEXT("Mevaro can't see the bridge"));
  alert.informativeText =
      message + "\n\n" + localized(MEVARO_TEXT("Quit and reopen Mevaro CLI Bridge."));
  alert.buttons.push_back({localized(MEVARO_TEXT("OK")), AlertButton::Key::returnKey, false});
  return alert;
}

Alert quitAlert(AnalysisTool tool) {
  Alert alert;
  alert.messageText = localized(MEVARO_TEXT("Quit Mevaro CLI Bridge?"));
  alert.informativeText = localized(
      MEVARO_TEXT("Mevaro is waiting for an AI analysis with {1}. If you quit the bridge, the "
                  "analysis stops and has to be started again in Mevaro. The recording and "
                  "transcript stay saved."),
      {displayName(tool)});
  // Quit has no key, so Return cannot confirm it by accident; Cancel answers Escape.
  alert.buttons.push_back({localized(MEVARO_TEXT("Quit")), AlertButton::Key::none, true});
  alert.buttons.push_back({localized(MEVARO_TEXT("Cancel")), AlertButton::Key::escape, false});
  return alert;
}

}  // namespace mevaro
