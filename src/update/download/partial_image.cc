/*
 * Keeps a cut-short image download on disk so a later try can ask only for the rest.
 * PartialImageRecord is the JSON that says which manifest the kept bytes belong to, and
 * PartialImage ties it to the part file in one folder. A download asks resumable() for an offset
 * and validator, then open() writes the record and readies the part. remember() stores a validator
 * a response brings, and forget() clears the folder whenever something does not match.
 */
#include "update/download/partial_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/file_reader.h"
#include "platform/private_directory.h"
#include "platform/text.h"

namespace mevaro {

namespace {

using nlohmann::json;

// A validator is kept only when it has 1 to 1,024 bytes and no byte below 0x20 and no 0x7f (DEL),
// so a tab or a line break fails it.
bool isFieldValue(std::string_view value) {
  return !value.empty() && value.size() <= 1'024 &&
         std::none_of(value.begin(), value.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

BridgeSystemError systemError(int code, const std::filesystem::path& path) {
  return {{code, std::generic_category()}, path.string()};
}

}  // namespace

PartialImageRecord PartialImageRecord::of(const BridgeUpdateManifest& manifest) {
  return {manifest.url.text, manifest.size, text::asciiLower(manifest.sha256), std::nullopt};
}

std::optional<PartialImageRecord> PartialImageRecord::decode(std::string_view text) {
  // Parsing without exceptions turns malformed JSON into a discarded value instead of throwing,
  // and any non-object, such as an array or a bare string, is refused too.
  const json object = json::parse(text, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  const auto url = object.find("url");
  const auto size = object.find("size");
  const auto sha256 = object.find("sha256");
  const auto validator = object.find("validator");
  if (url == object.end() || !url->is_string() || size == object.end() ||
      !size->is_number_integer() || sha256 == object.end() || !sha256->is_string()) {
    return std::nullopt;
  }
  PartialImageRecord record{url->get<std::string>(), size->get<std::int64_t>(),
                            sha256->get<std::string>(), std::nullopt};
  if (validator != object.end()) {
    if (!validator->is_string() || !isFieldValue(validator->get<std::string>())) {
      return std::nullopt;
    }
    record.validator = validator->get<std::string>();
  }
  return record;
}

std::string PartialImageRecord::encode() const {
  json object{{"url", url}, {"size", size}, {"sha256", sha256}};
  if (validator) object["validator"] = *validator;
  // The replace handler writes invalid UTF-8 in a field as the replacement character instead of
  // throwing, and the trailing newline ends the file.
  return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

bool PartialImageRecord::names(const BridgeUpdateManifest& manifest) const {
  return url == manifest.url.text && size == manifest.size &&
         sha256 == text::asciiLower(manifest.sha256);
}

PartialImage::Resumable PartialImage::resumable(const BridgeUpdateManifest& manifest) {
  const auto text = readRegularFileAtMost(record(), 16'384);
  if (!text) {
    // A missing record is the normal first try. Any other read error clears the folder, and so
    // does a part file that has no record beside it.
    if (text.error() != std::errc::no_such_file_or_directory) forget();
    std::error_code error;
    if (std::filesystem::exists(file(), error)) forget();
    return {};
  }
  const auto kept = PartialImageRecord::decode(*text);
  struct stat status {};
  // The part is kept only for the manifest the record names, and only as a regular file (lstat, so
  // a link is not followed) shorter than the image. For a 4000-byte image, a 4000-byte part has
  // nothing left to ask for and starts over.
  if (!kept || !kept->names(manifest) || ::lstat(file().c_str(), &status) != 0 ||
      !S_ISREG(status.st_mode) || status.st_size >= manifest.size) {
    forget();
    return {};
  }
  return {status.st_size, kept->validator};
}

Result<UniqueFd, BridgeSystemError> PartialImage::open(const BridgeUpdateManifest& manifest,
                                                       const std::optional<std::string>& validator,
                                                       std::int64_t keep) {
  if (auto made = securePrivateDirectory(folder_); !made) {
    const auto code =
        made.error().code ? made.error().code : std::make_error_code(std::errc::permission_denied);
    return makeUnexpected(BridgeSystemError{code, folder_.string()});
  }
  auto record = PartialImageRecord::of(manifest);
  record.validator = validator;
  if (auto written =
          replaceFileAtomically(this->record(), record.encode(), 0600, Durability::unsynced);
      !written) {
    return makeUnexpected(BridgeSystemError{written.error(), this->record().string()});
  }
  // A link planted at the part's name is refused rather than followed.
  UniqueFd fd(::open(file().c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  // Truncating to keep drops anything past the resume offset, and keep 0 empties the file; the
  // seek then places writes right after the kept bytes.
  if (!fd || ::fchmod(fd.get(), 0600) != 0 || ::ftruncate(fd.get(), keep) != 0 ||
      ::lseek(fd.get(), keep, SEEK_SET) != keep) {
    return makeUnexpected(systemError(errno, file()));
  }
  return fd;
}

void PartialImage::remember(const BridgeUpdateManifest& manifest,
                            const std::optional<std::string>& validator) {
  auto record = PartialImageRecord::of(manifest);
  if (validator && isFieldValue(*validator)) record.validator = validator;
  (void)replaceFileAtomically(this->record(), record.encode(), 0600, Durability::unsynced);
}

void PartialImage::forget() {
  ::unlink(record().c_str());
  ::unlink(file().c_str());
  ::rmdir(folder_.c_str());
}

}  // namespace mevaro
