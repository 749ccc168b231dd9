#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace launcher::shell {

// Keeps a view on the program's own page: every navigation (top level or in a frame) to any
// other origin is refused, and so is every reload; no new window is ever opened.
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

  std::string trusted_origin_;
};

}  // namespace launcher::shell
