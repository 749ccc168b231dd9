/*
 * Keeps a web view on the document it loaded first. The load-changed handler records the first
 * commit, and the decide-policy handler passes the target, the address shown and the kind of
 * navigation to judge_navigation, then uses or ignores the decision accordingly. The commit flag
 * is never cleared, so the stricter rule holds for the rest of the object's life.
 */
#include "shell/navigation_policy.hpp"

#include <cstdio>

#include "shell/origin.hpp"

namespace launcher::shell {
namespace {

// Without a '#', find() gives npos and substr() returns the whole address.
std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

}  // namespace

NavigationVerdict judge_navigation(std::string_view target, std::string_view trusted_origin,
                                   std::optional<std::string_view> shown, bool reload_or_form) {
  // The origin is checked before anything else, so the first load gets no exemption from it.
  if (classify_origin(target, trusted_origin) != ContentOrigin::Local) {
    return NavigationVerdict::RefuseOutside;
  }
  if (!shown) return NavigationVerdict::Allow;
  // WebKit stays in the document for an address that differs from it only in a fragment.
  const bool fragment_move = target.find('#') != std::string_view::npos &&
                             without_fragment(target) == without_fragment(*shown);
  // With "/#a" shown, a link to "/#b" is allowed. A target of "/" has no '#' and is refused, and
  // so is a reload of "/#a", though it equals the address shown.
  return fragment_move && !reload_or_form ? NavigationVerdict::Allow
                                          : NavigationVerdict::RefuseReload;
}

void NavigationPolicy::attach(WebKitWebView* view) {
  // The handlers hold a bare `this` and are not disconnected here, so this object must outlive the
  // view's signals.
  g_signal_connect(view, "decide-policy", G_CALLBACK(&NavigationPolicy::on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(&NavigationPolicy::on_load_changed), this);
  // window.open and target=_blank: there is no second window.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
}

void NavigationPolicy::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event,
                                       gpointer self) {
  // Waiting for the commit keeps a redirect during the first load under the first-load rule.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<NavigationPolicy*>(self)->committed_ = true;
}

gboolean NavigationPolicy::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const auto& policy = *static_cast<NavigationPolicy*>(self);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A missing address becomes an empty one, which matches no origin and is refused.
  const std::string_view target = uri != nullptr ? uri : "";
  const char* shown_uri = webkit_web_view_get_uri(view);
  std::optional<std::string_view> shown;
  // The flag decides, not the view's address: WebKit already reports the requested address while
  // the first load is pending, and that load would then be refused as a reload.
  if (policy.committed_) shown = shown_uri != nullptr ? shown_uri : "";
  const auto kind = webkit_navigation_action_get_navigation_type(action);
  const bool reload_or_form = kind == WEBKIT_NAVIGATION_TYPE_RELOAD ||
                              kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                              kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
  const char* refused = nullptr;
  switch (judge_navigation(target, policy.trusted_origin_, shown, reload_or_form)) {
    case NavigationVerdict::Allow:
      webkit_policy_decision_use(decision);
      return TRUE;
    case NavigationVerdict::RefuseOutside:
      refused = "navigation to";
      break;
    case NavigationVerdict::RefuseReload:
      refused = "reload of";
      break;
  }
  // Allow has returned by now, so `refused` is set. The precision bounds the print to the view's
  // length.
  std::fprintf(stderr, "launcher: refused %s %.*s\n", refused, static_cast<int>(target.size()),
               target.data());
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace launcher::shell
