#include "shell/navigation_policy.hpp"

#include <cstdio>

#include "shell/origin.hpp"

namespace launcher::shell {

void NavigationPolicy::attach(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(&NavigationPolicy::on_decide_policy), this);
  // window.open and target=_blank: there is no second window.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
}

gboolean NavigationPolicy::on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // A reload would start the page over in the middle of its work (a synchronisation, an update);
  // the page never asks for one, so none is let through, whatever asked.
  auto* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string_view target = uri != nullptr ? uri : "";
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD) {
    std::fprintf(stderr, "launcher: refused reload of %.*s\n", static_cast<int>(target.size()),
                 target.data());
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const auto& policy = *static_cast<NavigationPolicy*>(self);
  if (classify_origin(target, policy.trusted_origin_) == ContentOrigin::Local) {
    webkit_policy_decision_use(decision);
  } else {
    std::fprintf(stderr, "launcher: refused navigation to %.*s\n", static_cast<int>(target.size()),
                 target.data());
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

}  // namespace launcher::shell
