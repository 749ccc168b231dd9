/*
 * Asks the user for a password in a modal GTK dialog on behalf of a worker thread. The prompt
 * posts the dialog to the main thread and blocks on a future until it closes. No value means the
 * user did not confirm.
 */
#include "plugins/updater/password_dialog.hpp"

#include <gtk/gtk.h>

#include <future>
#include <optional>

#include "shell/main_thread.hpp"

namespace launcher::plugins::updater {
namespace {

using launcher::updater::SecretText;

std::optional<SecretText> ask_password(GtkWindow* parent) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      "Authentication Required", parent,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "_Cancel",
      GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  gtk_box_set_spacing(GTK_BOX(content), 8);
  GtkWidget* label = gtk_label_new("Enter your password to install the update:");
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  // Enter in the field activates the dialog's default response, set to OK above.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), entry, FALSE, FALSE, 0);
  gtk_widget_show_all(dialog);

  std::optional<SecretText> password;
  // Cancel, Escape and closing the window all give other responses and leave `password` empty; OK
  // on a blank field still gives a value, an empty one.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    password.emplace(gtk_entry_get_text(GTK_ENTRY(entry)));
  }
  // Overwrites the entry's own copy before the widget is freed.
  GtkEntryBuffer* buffer = gtk_entry_get_buffer(GTK_ENTRY(entry));
  gtk_entry_buffer_delete_text(buffer, 0, -1);
  gtk_widget_destroy(dialog);
  return password;
}

}  // namespace

launcher::updater::PasswordPrompt password_prompt(shell::ShellControl& shell) {
  return [&shell]() -> std::optional<SecretText> {
    std::promise<std::optional<SecretText>> answer;
    auto result = answer.get_future();
    // The lambda borrows the local promise, which stays alive because this thread waits in get().
    // On the main thread that wait would block the very loop that has to show the dialog.
    shell::post_to_main([&] { answer.set_value(ask_password(shell.window("main"))); });
    return result.get();
  };
}

}  // namespace launcher::plugins::updater
