"""End-to-end: the real launcher with a settings file it cannot use as it is: it starts with the
defaults all the same, and a save either writes a whole file or says on standard error why it
could not."""
import os
import unittest

from harness import LauncherSession, save_screen, screenshot_on_failure, wait_for

WHOLE = '{\n  "autoPlay": true,\n  "closeOnLaunch": false\n}'

READ_DIALOG = """
    const panel = document.querySelector('[data-region=settings] .settings-dialog');
    return { open: panel.offsetParent !== null,
             switches: [...panel.querySelectorAll('input[role=switch]')]
               .map((s) => [s.dataset.key, s.checked]) };"""


def cut_in_half(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(WHOLE[: len(WHOLE) // 2])


def folder_in_its_place(path):
    os.makedirs(path)


class SettingsFaultTest(unittest.TestCase):
    @screenshot_on_failure
    def test_a_settings_file_it_cannot_use_leaves_the_defaults_and_the_launcher_working(self):
        cases = [
            # (name, how the settings path is spoiled, what a save leaves there, what stderr says)
            ("cut in half", cut_in_half, '{\n  "autoPlay": true\n}', None),
            ("a folder in its place", folder_in_its_place, None, "store: cannot write {}: Is a directory"),
        ]
        for name, spoil, saved, error in cases:
            with self.subTest(name):
                launcher = LauncherSession(
                    before_start=lambda session: spoil(session.settings_file()))
                self.addCleanup(launcher.close)
                path = launcher.settings_file()

                launcher.click(launcher.find("button[aria-label=Settings]"))
                dialog = wait_for(lambda: (d := launcher.execute(READ_DIALOG))["open"] and d, 10, "the dialog")
                self.assertEqual(dialog["switches"], [["autoPlay", False], ["closeOnLaunch", True],
                                              ["downloadSpeedLimit", False]])
                launcher.click(launcher.find(".settings-switch"))
                if saved is not None:
                    wait_for(lambda: os.path.isfile(path) and open(path).read() == saved, 5,
                             "a whole settings file")
                else:
                    line = error.format(path)
                    wait_for(lambda: line in launcher.stderr(), 5, "the save's failure on stderr")
                    self.assertTrue(os.path.isdir(path))
                # It goes on: the choice stays in force, and the page still answers.
                self.assertEqual(launcher.call("store.get", {"path": "settings.json", "key": "autoPlay"}),
                                 {"ok": True})
                self.assertEqual(launcher.execute(READ_DIALOG)["switches"][0], ["autoPlay", True])
                save_screen(f"settings-{name.replace(' ', '-')}")
                launcher.close()


if __name__ == "__main__":
    unittest.main()
