"""End-to-end: the links and news panels of the real launcher window."""
import json
import os
import shutil
import tempfile
import threading
import unittest

from harness import LauncherSession, LoopbackServer, save_screen, screenshot_on_failure, wait_for

FILE_CONFIG_LAUNCHER = os.environ.get("VELMORA_FILE_CONFIG_LAUNCHER", "")
CONFIG_SOURCE = os.environ.get("VELMORA_CONFIG_SOURCE", "")


class RecordingBrowser:
    """Stands in for the desktop's web browser: a desktop entry, made the default handler of
    http and https addresses, whose command writes each address it is given to a file."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="velmora-browser-")
        self.record = os.path.join(self.root, "opened")
        apps = os.path.join(self.root, "share", "applications")
        os.makedirs(apps)
        script = os.path.join(self.root, "record-url")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.record}'\n")
        os.chmod(script, 0o755)
        with open(os.path.join(apps, "velmora-test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recording browser\n"
                    f"Exec={script} %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        with open(os.path.join(apps, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n"
                    "x-scheme-handler/http=velmora-test-browser.desktop\n"
                    "x-scheme-handler/https=velmora-test-browser.desktop\n")
        data_dirs = os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"
        self.env = {"XDG_DATA_DIRS": f"{os.path.join(self.root, 'share')}:{data_dirs}"}

    def opened(self):
        try:
            with open(self.record) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_for_opened(self, count):
        return wait_for(lambda: len(self.opened()) >= count and self.opened(), 10,
                        f"{count} address(es) to reach the browser")

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class NewsApi(LoopbackServer):
    """The game's web API on the loopback. Answers the feed request with a chosen status and
    body and no cross-origin header (the launcher allows the configured API's origin itself);
    `hold` keeps the answer back until release() so a test can look at the page while the
    request is open."""

    def __init__(self, status=200, feed=None, hold=False, host="127.0.0.1"):
        self.released = threading.Event()
        if not hold:
            self.released.set()
        body = json.dumps(feed if feed is not None else []).encode()

        def answer(handler):
            self.released.wait(60)
            self.send(handler, status, body, "application/json")

        super().__init__(answer, host)

    def release(self):
        self.released.set()

    def close(self):
        self.released.set()
        super().close()


def shipped_config():
    with open(CONFIG_SOURCE) as f:
        return json.load(f)


PANEL_STATE = """
    const text = (node, css) => node.querySelector(css).textContent;
    return {
      busy: document.querySelector('.news-list').getAttribute('aria-busy'),
      spinner: !!document.querySelector('.news-loading svg'),
      empty: [...document.querySelectorAll('.news-empty')].map((n) => n.textContent),
      heading: document.querySelector('.news-heading').innerText,
      entries: [...document.querySelectorAll('.news-entry')].map((e) => {
        const tag = e.querySelector('.news-tag');
        return { tag: tag.innerText, color: getComputedStyle(tag).color,
                 background: getComputedStyle(tag).backgroundColor, date: text(e, '.news-date'),
                 title: text(e, '.news-title'), cursor: getComputedStyle(e).cursor };
      }),
    };"""


class LinksPanelTest(unittest.TestCase):
    def setUp(self):
        self.browser = RecordingBrowser()
        self.addCleanup(self.browser.close)
        self.launcher = LauncherSession(extra_env=self.browser.env)
        self.addCleanup(self.launcher.close)

    @screenshot_on_failure
    def test_each_button_opens_its_address_with_the_desktop_browser(self):
        labels = self.launcher.execute(
            "return [...document.querySelectorAll('.link-button')]"
            "  .map((b) => [b.textContent.trim(), !!b.querySelector('svg')])")
        self.assertEqual(labels, [["Website", True], ["Wiki", True], ["Register", True],
                                  ["Discord", True]])
        wait_for(lambda: self.launcher.execute(
            "return !document.querySelector('.links-panel').hasAttribute('aria-busy')"), 10,
            "the link addresses")
        config = shipped_config()
        expected = []
        for field, key in [("discord", "DISCORD_INVITE"), ("website", "WEBSITE_URL"),
                           ("register", "REGISTER_URL"), ("wiki", "WIKI_URL")]:
            self.launcher.click(self.launcher.find(f".link-button[data-link={field}]"))
            expected.append(config[key])
            # One at a time, so the record's order is the order of the clicks.
            self.assertEqual(self.browser.wait_for_opened(len(expected)), expected)


class NewsPanelTest(unittest.TestCase):
    def start(self, api, browser=None):
        config = shipped_config()
        config["API_URL"] = api.url
        folder = tempfile.mkdtemp(prefix="velmora-config-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "launcher-config.json")
        with open(path, "w") as f:
            json.dump(config, f)
        env = dict(browser.env if browser else {}, VELMORA_TEST_CONFIG=path)
        self.launcher = LauncherSession(launcher=FILE_CONFIG_LAUNCHER, extra_env=env)
        self.addCleanup(self.launcher.close)

    def state(self):
        return self.launcher.execute(PANEL_STATE)

    @screenshot_on_failure
    def test_the_feed_renders_after_the_spinner_and_entries_with_a_link_open_it(self):
        feed = [
            {"type": "update", "date": "2025-03-02", "title": "Patch 2.0.1 is live",
             "link": "https://www.velmora.example/news/patch-2-0-1"},
            {"type": "Update", "date": "1 March", "title": "Capital U falls back to grey"},
            {"type": "hotfix", "date": "2025-02-27", "title": "Login queue fixed", "author": "x"},
        ]
        api = NewsApi(feed=feed, hold=True)
        self.addCleanup(api.close)
        browser = RecordingBrowser()
        self.addCleanup(browser.close)
        self.start(api, browser)

        wait_for(lambda: api.requests, 10, "the feed request")
        loading = self.state()
        self.assertEqual((loading["busy"], loading["spinner"], loading["entries"], loading["empty"]),
                         ("true", True, [], []))
        self.assertEqual(loading["heading"], "NEWS")
        save_screen("news-loading")

        api.release()
        wait_for(lambda: self.state()["busy"] is None, 10, "the news list")
        shown = self.state()
        self.assertFalse(shown["spinner"])
        self.assertEqual(shown["empty"], [])
        self.assertEqual([(e["tag"], e["color"], e["background"], e["date"], e["title"])
                          for e in shown["entries"]], [
            ("UPDATE", "rgb(0, 174, 255)", "rgba(0, 174, 255, 0.133)", "2025-03-02",
             "Patch 2.0.1 is live"),
            ("UPDATE", "rgb(160, 160, 160)", "rgba(160, 160, 160, 0.133)", "1 March",
             "Capital U falls back to grey"),
            ("HOTFIX", "rgb(255, 68, 68)", "rgba(255, 68, 68, 0.133)", "2025-02-27",
             "Login queue fixed"),
        ])
        self.assertEqual([e["cursor"] for e in shown["entries"]], ["pointer", "default", "default"])
        self.assertEqual([r["path"] for r in api.requests], ["/launcher/news.php"])
        # Only the configured API's host is let through: another host's answer arrives, but the
        # page may not read it.
        other = NewsApi(feed=feed, host="127.0.0.2")
        self.addCleanup(other.close)
        read = self.launcher.execute_async(
            "const [url, done] = arguments;"
            "fetch(url).then((r) => r.json()).then(() => done('read'), (e) => done('withheld'));",
            other.url + "/launcher/news.php")
        self.assertEqual((read, [r["path"] for r in other.requests]),
                         ("withheld", ["/launcher/news.php"]))

        linked, unlinked = (self.launcher.find(f".news-entry:nth-child({n})") for n in (1, 2))
        background = "return getComputedStyle(document.querySelector(arguments[0])).backgroundColor"
        self.launcher.hover(unlinked)
        self.assertEqual(self.launcher.execute(background, ".news-entry:nth-child(2)"),
                         "rgba(0, 0, 0, 0)")
        self.launcher.hover(linked)
        self.assertEqual(self.launcher.execute(background, ".news-entry:nth-child(1)"),
                         "rgba(255, 255, 255, 0.03)")
        save_screen("news")

        # A click on the entry without a link opens nothing; the one with a link opens it.
        self.launcher.click(unlinked)
        self.launcher.click(linked)
        self.assertEqual(browser.wait_for_opened(1), [feed[0]["link"]])

    @screenshot_on_failure
    def test_a_failure_status_ends_in_no_news_available(self):
        api = NewsApi(status=404, feed={"error": "not found"})
        self.addCleanup(api.close)
        self.start(api)
        wait_for(lambda: self.state()["busy"] is None, 10, "the news request to end")
        state = self.state()
        self.assertEqual((state["spinner"], state["entries"], state["empty"]),
                         (False, [], ["No news available."]))
        self.assertEqual(len(api.requests), 1)
        # The page's diagnostic reaches the launcher's standard error.
        wait_for(lambda: "page: Error fetching news: Error: Failed to fetch news"
                 in self.launcher.stderr().splitlines(), 10, "the page's line on standard error")
        save_screen("news-empty")


if __name__ == "__main__":
    unittest.main()
