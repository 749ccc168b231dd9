/*
 * Shows GTK message boxes and native file choosers for service calls and reports what the user
 * picked. The plugin's handler looks up the calling window and chooses one of two show functions
 * by operation name. Each builds its dialog from the JSON arguments, shows it and returns without
 * waiting. The answer comes later: a heap-allocated PendingDialog carries the responder to the
 * response signal, whose handler takes ownership of it, disposes of the dialog and responds.
 */
#include "plugins/dialog/dialog_plugin.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "base/json.hpp"
#include "shell/gobject_ptr.hpp"

namespace launcher::plugins::dialog {
namespace {

// The file names a chooser hands out: the list and its strings are both the caller's to free.
struct PathListFree {
  // Nodes and strings are freed together, so whatever is kept from the list must be copied first.
  void operator()(GSList* list) const { g_slist_free_full(list, g_free); }
};
using PathList = std::unique_ptr<GSList, PathListFree>;

// A missing key and a value of another type both give the fallback, so a numeric title counts as
// no title; an empty string is kept as given.
std::string text_or(const Json& args, const char* key, const char* fallback) {
  const auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// A kind other than warning or error, a misspelt one included, shows as an information box.
GtkMessageType message_type(const Json& args) {
  const auto kind = text_or(args, "kind", "info");
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// Allocated with new when a dialog is shown and freed by its response handler, which wraps the
// pointer in a unique_ptr, so that handler must run only once per dialog.
struct PendingDialog {
  Responder respond;
  std::string operation;
};

// ask: Yes/No -> boolean; confirm: OK/Cancel -> boolean; message: OK -> null.
void show_message(GtkWindow* parent, const std::string& op, const Json& args, Responder respond) {
  const auto text = text_or(args, "message", "");
  // The text is passed as the argument of "%s" because this parameter is a printf format: a
  // percent sign in the message would otherwise be read as a conversion.
  auto* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, message_type(args),
                                        GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text_or(args, "title", "").c_str());
  if (op == "message") {
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_or(args, "okLabel", "OK").c_str(),
                          GTK_RESPONSE_OK);
  } else {
    const bool ask = op == "ask";
    gtk_dialog_add_button(GTK_DIALOG(dialog),
                          text_or(args, "cancelLabel", ask ? "No" : "Cancel").c_str(),
                          GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_or(args, "okLabel", ask ? "Yes" : "OK").c_str(),
                          GTK_RESPONSE_OK);
  }
  auto* waiting = new PendingDialog{std::move(respond), op};
  g_signal_connect(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        const std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
        gtk_widget_destroy(GTK_WIDGET(d));
        if (pending->operation == "message") {
          pending->respond(Json(nullptr));
        } else {
          // Closing the window arrives as a response code other than OK, so it answers false just
          // like the cancel button.
          pending->respond(Json(response == GTK_RESPONSE_OK));
        }
      }),
      waiting);
  gtk_widget_show_all(dialog);
}

// open: a path, a list of paths ("multiple") or null; save: a path or null.
void show_chooser(GtkWindow* parent, const std::string& op, const Json& args, Responder respond) {
  const bool save = op == "save";
  const bool folder = args.value("directory", false);
  const auto action =
      save ? GTK_FILE_CHOOSER_ACTION_SAVE
           : (folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  auto* chooser = gtk_file_chooser_native_new(text_or(args, "title", "").c_str(), parent, action,
                                              nullptr, nullptr);
  auto* as_chooser = GTK_FILE_CHOOSER(chooser);
  // Saving ignores "multiple", so its answer is a single path or null.
  gtk_file_chooser_set_select_multiple(as_chooser,
                                       (!save && args.value("multiple", false)) ? TRUE : FALSE);
  gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
  if (const auto start = text_or(args, "defaultPath", ""); !start.empty()) {
    if (save) {
      gtk_file_chooser_set_current_name(as_chooser, start.c_str());
    } else {
      gtk_file_chooser_set_current_folder(as_chooser, start.c_str());
    }
  }
  auto* waiting = new PendingDialog{std::move(respond), op};
  g_signal_connect(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        const std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
        // Adopting drops the reference from gtk_file_chooser_native_new when the handler ends;
        // until then d can still be asked for its files.
        const auto dialog = shell::GObjectPtr<GtkNativeDialog>::adopt(d);  // created above
        Json answer(nullptr);
        if (response == GTK_RESPONSE_ACCEPT) {
          const PathList files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d)));
          Json paths = Json::array();
          for (GSList* f = files.get(); f != nullptr; f = f->next) {
            paths.push_back(static_cast<const char*>(f->data));
          }
          const bool multiple = gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(d));
          // With "multiple" on, one chosen file /a still answers ["/a"]; with it off the answer is
          // the plain string "/a". A cancelled chooser keeps the null set above.
          answer = multiple ? paths : (paths.empty() ? Json(nullptr) : paths[0]);
        }
        pending->respond(std::move(answer));
      }),
      waiting);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

class DialogPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  [[nodiscard]] Status init(shell::ShellControl& shell) override {
    shell_ = &shell;
    return {};
  }

  // True means the operation was recognised, while the user's answer is still to come through
  // respond. init must have stored the shell first, as the window lookup goes through it.
  bool handle(shell::ServiceCall& call) override {
    const auto& op = call.operation;
    GtkWindow* parent = shell_->window(call.window);
    if (op == "ask" || op == "confirm" || op == "message") {
      show_message(parent, op, call.args, call.respond);
    } else if (op == "open" || op == "save") {
      show_chooser(parent, op, call.args, call.respond);
    } else {
      return false;
    }
    return true;
  }

 private:
  shell::ShellControl* shell_ = nullptr;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace launcher::plugins::dialog
