#pragma once
// The local content: files embedded by the build and served on the local content origin
// (app://localhost/). With only the loading page compiled in, every path ends at it.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/core/error.h"

namespace fenmar::config {

struct LocalAsset {
  std::string bytes;      // expanded
  std::string mime_type;  // e.g. "text/html"
};

class LocalContent {
 public:
  enum class Encoding { identity, brotli };
  struct File {
    std::string_view path;   // one leading "/": "/index.html"
    std::string_view bytes;  // as stored, embedded for the life of the program
    Encoding encoding = Encoding::identity;
  };

  LocalContent() = default;
  explicit LocalContent(std::vector<File> files) : files_(std::move(files)) {}

  // Answers a request path: one trailing "/" removed, percent-decoded, then the path itself,
  // path + ".html", path + "/index.html" and finally "index.html" are tried in turn.
  // std::nullopt means not found.
  std::optional<LocalAsset> lookup(std::string_view path) const;

  std::span<const File> files() const { return files_; }

 private:
  const File* find(std::string_view key) const;

  std::vector<File> files_;
};

// Percent-decoding as URLs do it: "%" and two hex digits become that byte; any other "%" stays.
std::string percent_decode(std::string_view text);

// Media type by the name's extension; "application/octet-stream" when unknown.
std::string_view media_type_for(std::string_view path);

// Expands brotli data; a damaged stream is an error, never a partial result.
Result<std::string> brotli_expand(std::string_view compressed);

}  // namespace fenmar::config
