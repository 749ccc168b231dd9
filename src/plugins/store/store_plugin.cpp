/*
 * Answers "store.*" service calls by turning each into an operation on a registry of key-value
 * stores kept under the data folder. At start-up init() builds that registry, or keeps the reason
 * it could not; handle() filters the operation name and run() does the work. A store has to be
 * opened with "load" before operations on its contents find it, and on_exit() saves what the
 * registry holds.
 */
#include "plugins/store/store_plugin.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "base/command_args.hpp"
#include "platform/install_dirs.hpp"
#include "plugins/store/settings_store.hpp"

namespace launcher::plugins::store {
namespace {

class StorePlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "store"; }

  [[nodiscard]] Status init(shell::ShellControl& shell) override {
    auto data_dir = platform::data_local_dir(platform::process_environment());
    if (data_dir) {
      registry_.emplace(*data_dir / shell.manifest().product.identifier);
    } else {
      unavailable_ = data_dir.error();  // every store call answers this; start-up goes on
    }
    return {};
  }

  bool handle(shell::ServiceCall& call) override {
    // An unknown name gets no response here; false tells the caller that this plugin did not take
    // the call.
    if (!is_known(call.operation)) return false;
    call.respond(run(call.operation, call.args));
    return true;
  }

  void on_exit() override {
    if (registry_) registry_->save_all();
  }

 private:
  static bool is_known(const std::string& op) {
    static constexpr std::array<std::string_view, 14> KNOWN = {
        "load",  "get_store", "get",    "set",     "has",    "delete", "clear",
        "reset", "keys",      "values", "entries", "length", "reload", "save"};
    return std::ranges::find(KNOWN, op) != KNOWN.end();
  }

  [[nodiscard]] CommandReply run(const std::string& op, const Json& args) {
    if (!registry_) return fail(unavailable_);
    const std::string command = "store." + op;
    auto path = string_arg(args, "path", command);
    if (!path) return fail(path.error());

    if (op == "load") {
      // Options: "autoSave" false saves only on request and at exit; defaults are not kept.
      const auto options = args.value("options", Json::object());
      // Saving by itself stays on unless "autoSave" is exactly false: options that are not an
      // object, or that lack the key, leave it on.
      const bool autosave =
          !(options.is_object() && options.value("autoSave", Json(true)) == Json(false));
      return registry_->open(*path, autosave).map([&](const auto&) { return Json(*path); });
    }
    if (op == "get_store") {
      // A store that is not found answers null here, while the operations below fail with the
      // registry's error.
      return Json(registry_->find(*path) ? Json(*path) : Json(nullptr));
    }
    auto store = registry_->find(*path);
    if (!store) return fail(store.error());
    auto& s = **store;

    if (op == "get" || op == "has" || op == "delete" || op == "set") {
      auto key = string_arg(args, "key", command);
      if (!key) return fail(key.error());
      // A missing key answers null, just as a key whose value is null does.
      if (op == "get") return s.get(*key).value_or(Json(nullptr));
      if (op == "has") return Json(s.has(*key));
      if (op == "delete") return Json(s.erase(*key));
      auto value = value_arg(args, "value", command);
      if (!value) return fail(value.error());
      s.set(*key, std::move(*value));
      return Json(nullptr);
    }
    if (op == "clear" || op == "reset") {
      s.clear();  // no default values are kept, so a reset empties the store
      return Json(nullptr);
    }
    if (op == "keys") return s.keys();
    if (op == "values") return s.values();
    if (op == "entries") return s.entries();
    if (op == "length") return Json(s.length());
    if (op == "reload") {
      s.reload();
      return Json(nullptr);
    }
    // Reached by elimination after is_known(): a name added to KNOWN without its own branch above
    // would end up saving.
    return s.save().map([] { return Json(nullptr); });  // "save"
  }

  // Empty when the data folder could not be determined; `unavailable_` then holds the reason.
  std::optional<StoreRegistry> registry_;
  std::string unavailable_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace launcher::plugins::store
