/*
 * Answers WebKit's requests for the page scheme from the embedded files. A request passes an
 * origin check, a path lookup and decompression before its response is built, and a failure in one
 * of these finishes it with an error instead. WebKit keeps a raw pointer to the scheme object,
 * which in turn refers to an asset table it does not own, so both must outlive the web context's
 * use of the scheme.
 */
#include "shell/asset_scheme.hpp"

#include <string>

#include "shell/gobject_ptr.hpp"
#include "shell/origin.hpp"

namespace launcher::shell {
namespace {

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code,
                       const std::string& text) {
  const GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

void AssetScheme::register_on(WebKitWebContext* context) {
  const std::string scheme(ASSET_SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &AssetScheme::on_request, this,
                                         nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  // Secure: the page counts as a secure context. CORS-enabled: the module script carries
  // "crossorigin", which WebKit refuses to fetch from a scheme it does not know for CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void AssetScheme::on_request(WebKitURISchemeRequest* request, gpointer self) {
  const auto& scheme = *static_cast<AssetScheme*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (classify_origin(uri != nullptr ? uri : "", ASSET_ORIGIN) != ContentOrigin::Local) {
    finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "unknown host");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A missing path counts as "/", which the table resolves to "/index.html".
  const EmbeddedAsset* asset = scheme.assets_.find(path != nullptr ? path : "/");
  if (asset == nullptr) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  auto bytes = AssetTable::decompress(*asset);
  if (!bytes) {
    finish_with_error(request, G_IO_ERROR_FAILED, bytes.error());
    return;
  }
  // The string moves to the heap because WebKit may read the stream after this function has
  // returned. The bytes object owns it from here, and its free function deletes it when the last
  // reference goes.
  auto* body = new std::string(std::move(*bytes));
  const GBytesPtr data(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  const auto stream =
      GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(data.get()));
  const auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(data.get()))));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  // A string_view need not end in a null byte, which the C calls below rely on, hence the copy.
  const std::string type(content_type_for(asset->path));
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // An empty policy sends no header at all rather than a blank one.
  if (!scheme.frame_policy_.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", scheme.frame_policy_.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace launcher::shell
