#include "shell/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace launcher::shell {
namespace {

TEST(JudgeNavigation, ThePageLoadsOnceAndMovesOnlyWithinItself) {
  constexpr std::string_view page = "velmora://localhost/index.html";
  constexpr std::string_view moved = "velmora://localhost/index.html#news";
  using enum NavigationVerdict;
  struct Case {
    std::string_view target;
    std::optional<std::string_view> shown;  // empty before the first load has committed
    bool reload_or_form;
    NavigationVerdict verdict;
  };
  for (const auto& c : std::vector<Case>{
           // The first load, and any redirect within the origin before it commits.
           {page, std::nullopt, false, Allow},
           {"velmora://localhost/", std::nullopt, false, Allow},
           {"https://velmora.example/", std::nullopt, false, RefuseOutside},
           {"velmora://localhost.evil/index.html", std::nullopt, false, RefuseOutside},
           // Once shown: fragments of the same document only.
           {moved, page, false, Allow},
           {"velmora://localhost/index.html#", page, false, Allow},
           {page, moved, false, RefuseReload},  // no fragment: a full load of the page
           {"velmora://localhost/index.html#other", moved, false, Allow},
           {moved, page, true, RefuseReload},  // a reload or a form never stays in the document
           {page, page, true, RefuseReload},
           {page, page, false, RefuseReload},  // location.href = location.href
           {"velmora://localhost/", page, false, RefuseReload},
           {"velmora://localhost/other.html#news", page, false, RefuseReload},
           {"velmora://localhost/index.html?x#news", page, false, RefuseReload},
           {"https://velmora.example/#news", page, false, RefuseOutside},
       }) {
    EXPECT_EQ(judge_navigation(c.target, "velmora://localhost", c.shown, c.reload_or_form),
              c.verdict)
        << c.target << " shown " << c.shown.value_or("(nothing)") << " reload/form "
        << c.reload_or_form;
  }
}

}  // namespace
}  // namespace launcher::shell
