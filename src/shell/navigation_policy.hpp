#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace launcher::shell {

enum class NavigationVerdict { Allow, RefuseOutside, RefuseReload };

// The page is loaded once: before its first load has committed (`shown` empty) a load of the
// program's own origin goes through; after it, only a move to a fragment of the document shown
// does, never a reload or a form, since a second load would start the page over in the middle of
// its work (a synchronisation, an update). Any other origin is refused at all times.
// `reload_or_form` is a navigation of either kind, which never stays within the document.
NavigationVerdict judge_navigation(std::string_view target, std::string_view trusted_origin,
                                   std::optional<std::string_view> shown, bool reload_or_form);

// Keeps a view on the program's own page, loaded once (judge_navigation): every navigation, top
// level or in a frame (WebKit does not tell them apart), is judged; no new window is ever opened.
class NavigationPolicy {
 public:
  explicit NavigationPolicy(std::string trusted_origin)
      : trusted_origin_(std::move(trusted_origin)) {}
  NavigationPolicy(const NavigationPolicy&) = delete;
  NavigationPolicy& operator=(const NavigationPolicy&) = delete;

  void attach(WebKitWebView* view);

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  std::string trusted_origin_;
  bool committed_ = false;  // the page's first load has committed
};

}  // namespace launcher::shell
