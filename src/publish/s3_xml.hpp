#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace launcher::publish {

// The XML bodies an S3 service answers with, read through libxml2 (no network, no external
// entities). Elements are matched by local name: services differ in their namespaces.
class S3Xml {
 public:
  [[nodiscard]] static Result<S3Xml> parse(std::string_view text);

  std::string root_name() const;
  // The text of the first element named `name` below the root, in document order.
  std::optional<std::string> text(std::string_view name) const;
  // Each element named `name` below the root, as the texts of its child elements.
  std::vector<std::map<std::string, std::string>> records(std::string_view name) const;

 private:
  struct Doc;
  explicit S3Xml(std::shared_ptr<Doc> doc) : doc_(std::move(doc)) {}
  std::shared_ptr<Doc> doc_;
};

// "<Code>: <Message>" of an S3 error body, or none when the body is not one.
std::optional<std::string> s3_error_text(std::string_view body);

// Text made safe to put into an XML element.
std::string xml_escaped(std::string_view text);

}  // namespace launcher::publish
