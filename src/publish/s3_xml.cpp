/*
 * Turns the XML bodies of S3 answers into strings and escapes text going the other way. Parsing
 * builds a libxml2 tree that copies of the resulting object share, and the lookups walk that tree
 * recursively from the root on each call, copying out what they find, so their results outlive it.
 * Error bodies are read through the same parse and lookups.
 */
#include "publish/s3_xml.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>

namespace launcher::publish {
namespace {

std::string_view name_of(const xmlNode* node) {
  return reinterpret_cast<const char*>(node->name);  // NOLINT(*-reinterpret-cast)
}

// Joins the text of the node and its descendants. libxml2 returns an allocated copy, which has to
// be released with xmlFree; null becomes an empty string.
std::string content_of(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  if (content == nullptr) return {};
  std::string text(reinterpret_cast<const char*>(content));  // NOLINT(*-reinterpret-cast)
  xmlFree(content);
  return text;
}

// Walks depth first, comparing elements below `node` but not `node` itself. A match goes to
// `visit` and is not searched further, so an element nested in one of the same name is not
// reported separately.
template <class Visit>
void each_element(const xmlNode* node, std::string_view name, const Visit& visit) {
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (name_of(child) == name) {
      if (!visit(child)) return;
      continue;
    }
    each_element(child, name, visit);
  }
}

}  // namespace

struct S3Xml::Doc {
  xmlDoc* doc = nullptr;
  Doc() = default;
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  // xmlFreeDoc accepts null, so a Doc whose parse failed can be destroyed too.
  ~Doc() { xmlFreeDoc(doc); }
};

Result<S3Xml> S3Xml::parse(std::string_view text) {
  // xmlReadMemory takes the length as an int; without this check the cast below could change it.
  if (text.size() > INT_MAX) return fail("the answer is too large to read");
  auto doc = std::make_shared<Doc>();
  doc->doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // The other methods use the root element without testing it, so a tree without one must not get
  // past here.
  if (doc->doc == nullptr || xmlDocGetRootElement(doc->doc) == nullptr) {
    return fail("the answer is not XML");
  }
  return S3Xml(std::move(doc));
}

std::string S3Xml::root_name() const {
  return std::string(name_of(xmlDocGetRootElement(doc_->doc)));
}

std::optional<std::string> S3Xml::text(std::string_view name) const {
  std::optional<std::string> found;
  each_element(xmlDocGetRootElement(doc_->doc), name, [&](const xmlNode* node) {
    found = content_of(node);
    return false;
  });
  return found;
}

std::vector<std::map<std::string, std::string>> S3Xml::records(std::string_view name) const {
  std::vector<std::map<std::string, std::string>> out;
  each_element(xmlDocGetRootElement(doc_->doc), name, [&](const xmlNode* node) {
    auto& record = out.emplace_back();
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
      // Only direct children become keys, and a repeated name keeps its last text.
      // <Key>a</Key><Size>3</Size> gives {Key: a, Size: 3}.
      if (child->type == XML_ELEMENT_NODE) record[std::string(name_of(child))] = content_of(child);
    }
    return true;
  });
  return out;
}

std::optional<std::string> s3_error_text(std::string_view body) {
  auto xml = S3Xml::parse(body);
  if (!xml || xml->root_name() != "Error") return std::nullopt;
  // A missing code still yields a text, "Error", so the caller can tell an error body from any
  // other.
  const std::string code = xml->text("Code").value_or("Error");
  const std::string message = xml->text("Message").value_or("");
  return message.empty() ? code : code + ": " + message;
}

// Works in one pass over the input, so the ampersands it adds are not escaped again: a<b&c becomes
// a&lt;b&amp;c.
std::string xml_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace launcher::publish
