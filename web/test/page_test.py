"""The page as a person uses it, in Debian's headless Chromium driven by
chromedriver: served by scripts/serve-web on a free loopback port, a frame
on the canvas against tarvo still, 99 rows typed into the module's own
dialog becoming 32 with a beep, the scrub slider from the keyboard, the
settings block downloaded against what tarvo setup writes, and the page at
a phone's width and at a desktop's, with screenshots of both.

Usage: page_test.py TARVO_BINARY [SCREENSHOT_DIR]   (web/dist/ built by
scripts/build-web)
"""
import base64
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests"))
import png_files  # noqa: E402
import setup_tmux_test  # noqa: E402

TARVO = None
SHOTS = None
TIMEOUT = 60  # seconds; never reached when all is well
WIDTH, HEIGHT, FRAMES = 320, 180, 48


def still(folder, part, total, *options, a=None, b=None):
    """tarvo still's frame of the built-in pictures (or others, a and b) at
    WIDTH x HEIGHT, as RGBA bytes."""
    out = os.path.join(folder, "still.png")
    subprocess.run([TARVO, "still", a or os.path.join(folder, "demo", "a.png"), b or os.path.join(folder, "demo", "b.png"),
                    "--part", str(part), "--total", str(total), *options, "-o", out, "-y", "-q"], check=True)
    width, height, channels, pixels = png_files.decode_png(out)
    assert (width, height) == (WIDTH, HEIGHT)
    if channels == 3:  # tarvo writes an opaque frame as RGB
        pixels = b"".join(pixels[i:i + 3] + b"\xff" for i in range(0, len(pixels), 3))
    return pixels


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.downloads = os.path.join(cls.folder.name, "downloads")
        os.mkdir(cls.downloads)
        subprocess.run([TARVO, "demo", "--size", f"{WIDTH}x{HEIGHT}", "-o", os.path.join(cls.folder.name, "demo"),
                        "-y", "-q"], check=True, stdout=subprocess.DEVNULL)
        cls.server = subprocess.Popen([str(ROOT / "scripts" / "serve-web"), "--no-build", "--port", "0"],
                                      stdout=subprocess.PIPE, text=True)
        line = cls.server.stdout.readline()
        cls.address = line.split(" on ")[1].split(" ")[0]
        assert cls.address.startswith("http://127.0.0.1:"), line

        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,900",
                         "--autoplay-policy=no-user-gesture-required", "--disable-dev-shm-usage"):
            options.add_argument(argument)
        options.add_experimental_option("prefs", {"download.default_directory": cls.downloads,
                                                  "download.prompt_for_download": False})
        cls.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow",
                                                                    "downloadPath": cls.downloads})

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.terminate()
        cls.server.wait(timeout=TIMEOUT)
        cls.folder.cleanup()

    def wait(self, condition, what):
        try:
            return WebDriverWait(self.driver, TIMEOUT, poll_frequency=0.05).until(lambda d: condition())
        except Exception:
            says = [self.driver.find_element(By.ID, id).text for id in ("status", "message")]
            raise AssertionError(f"{what}; the page says: {says}") from None

    def open(self, width=1280, height=900):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
        self.driver.get(self.address)
        self.wait(lambda: self.driver.execute_script("return document.body.dataset.ready === 'true'"),
                  "the page never loaded the WebAssembly build")
        Select(self.driver.find_element(By.ID, "size")).select_by_value(f"{WIDTH}x{HEIGHT}")

    def shown(self):
        return self.driver.execute_script("return document.body.dataset.shown || ''")

    def wait_shown(self, part, columns=4, rows=3, rate=100, quality="smooth"):
        # Of the pictures and size the page has now.
        generation = self.driver.execute_script("return document.body.dataset.generation")
        key = f"{part}/{FRAMES - 1} {quality} {columns} {rows} {rate} {WIDTH}x{HEIGHT} #{generation}"
        self.wait(lambda: self.shown() == key, f"the canvas never showed {key} (it shows {self.shown()})")

    def canvas_pixels(self):
        data = self.driver.execute_script("""
            const c = document.getElementById('preview');
            const bytes = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let text = '';
            for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
            return [c.width, c.height, btoa(text)];""")
        self.assertEqual(data[:2], [WIDTH, HEIGHT])
        return base64.b64decode(data[2])

    def assert_frame(self, expected, what):
        got = self.canvas_pixels()
        if got != expected:
            first = next(i for i in range(len(got)) if got[i] != expected[i])
            self.fail(f"{what}: the canvas differs from tarvo still first at pixel "
                      f"({first // 4 % WIDTH}, {first // 4 // WIDTH}): {got[first]} against {expected[first]}")

    def focused_id(self):
        return self.driver.execute_script("return document.activeElement && document.activeElement.id")

    def field(self, id):
        return self.driver.find_element(By.ID, f"field-{id}")

    def test_a_frame_the_dialog_and_the_settings_block_as_tarvo_makes_them(self):
        self.open()
        d = self.driver
        # The scrub slider from the keyboard: Home, then ten steps right.
        scrub = d.find_element(By.ID, "scrub")
        scrub.send_keys(Keys.HOME)
        for _ in range(10):
            scrub.send_keys(Keys.ARROW_RIGHT)
        self.wait_shown(10)
        self.assertEqual(d.find_element(By.ID, "frame-count").text, f"Frame 11 of {FRAMES}")
        self.assert_frame(still(self.folder.name, 10, FRAMES - 1), "frame 10")

        # The dialog: its caption and labels from the module's template.
        dialog = d.find_element(By.CSS_SELECTOR, ".dialog")
        self.assertEqual(d.find_element(By.ID, "dialog-caption").text, "Tarvos")
        labels = [e.text for e in dialog.find_elements(By.CSS_SELECTOR, "label.control")]
        self.assertEqual(labels, ["Horizontal:", "Vertical:", "Rate(%):"])
        self.assertEqual(d.find_element(By.CSS_SELECTOR, "label[for='field-11']").text, "Vertical:")
        # OK stands left of Cancel, as the template places them.
        ok, cancel = d.find_element(By.ID, "button-1"), d.find_element(By.ID, "button-2")
        self.assertLess(ok.rect["x"], cancel.rect["x"])

        # Into the first field, Tab to the rows, 99, Enter: 32 and a beep.
        self.field(10).click()
        self.assertEqual(self.focused_id(), "field-10")
        d.switch_to.active_element.send_keys(Keys.TAB)
        self.assertEqual(self.focused_id(), "field-11")
        d.switch_to.active_element.send_keys("99")
        self.wait(lambda: self.field(11).get_attribute("value") == "99", "99 never showed in the rows field")
        self.assertEqual(d.find_element(By.ID, "beep-count").text, "0")
        d.switch_to.active_element.send_keys(Keys.ENTER)
        self.wait(lambda: self.field(11).get_attribute("value") == "32", "the rows never became 32")
        self.assertEqual(d.find_element(By.ID, "beep-count").text, "1")
        self.assertIn("Beep", d.find_element(By.ID, "dialog-status").text)
        self.assertEqual(self.focused_id(), "field-11")
        # The preview follows the corrected value.
        self.wait_shown(10, rows=32)
        self.assert_frame(still(self.folder.name, 10, FRAMES - 1, "--rows", "32"), "frame 10 with 32 rows")

        # Tab order: rows, rate, Cancel, OK; Enter on OK stores the block.
        for expected in ("field-12", "button-2", "button-1"):
            d.switch_to.active_element.send_keys(Keys.TAB)
            self.assertEqual(self.focused_id(), expected)
        # At the end of the round the focus leaves the dialog for the page,
        # and comes back where it left.
        d.switch_to.active_element.send_keys(Keys.TAB)
        self.assertFalse(d.execute_script("return document.querySelector('.dialog').contains(document.activeElement)"))
        # (to the page, not the element: the next one is a file chooser)
        ActionChains(d).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
        self.assertEqual(self.focused_id(), "button-1")
        d.switch_to.active_element.send_keys(Keys.ENTER)
        self.wait(lambda: "OK: stored 4 columns, 32 rows, rate 100" in d.find_element(By.ID, "dialog-status").text,
                  "OK did not store the settings")
        d.find_element(By.ID, "download-settings").click()
        path = os.path.join(self.downloads, "tarvo.settings")
        self.wait(lambda: os.path.exists(path) and os.path.getsize(path) == 6, "the settings block never arrived")
        with open(path, "rb") as f:
            downloaded = f.read()

        # The same keys to tarvo setup in a terminal.
        terminal_folder = os.path.join(self.folder.name, "terminal")
        os.mkdir(terminal_folder)
        setup_tmux_test.TARVO = TARVO
        settings_file = os.path.join(terminal_folder, "tarvo.settings")
        terminal = setup_tmux_test.Terminal(terminal_folder, settings_file)
        try:
            terminal.wait_for("Tarvos", "Vertical:")
            terminal.keys("Tab", "99")
            terminal.wait_for("[99")
            terminal.keys("Enter")
            terminal.wait_for("[32")
            terminal.keys("Tab", "Tab", "Tab", "Enter")
            self.assertEqual(terminal.exit_status(), 0)
        finally:
            terminal.close()
        with open(settings_file, "rb") as f:
            self.assertEqual(downloaded, f.read())
        self.assertEqual(downloaded, bytes([4, 0, 32, 0, 100, 0]))

        # Play runs the frames on; pause stops them.
        d.find_element(By.ID, "play").click()
        self.wait(lambda: not self.shown().startswith("10/"), "play never moved the frame")
        d.find_element(By.ID, "play").click()
        self.assertEqual(d.find_element(By.ID, "play").get_attribute("aria-pressed"), "false")

        # The frame as PNG: the canvas's bytes, losslessly.
        part = int(scrub.get_attribute("value"))
        self.wait_shown(part, rows=32)
        d.find_element(By.ID, "download-frame").click()
        png = os.path.join(self.downloads, f"tarvo-frame-{part:04d}.png")
        self.wait(lambda: os.path.exists(png) and os.path.getsize(png) > 0, "the frame's PNG never arrived")
        time.sleep(0.2)  # written whole before it is renamed, but give the browser its moment
        width, height, channels, pixels = png_files.decode_png(png)
        self.assertEqual((width, height, channels), (WIDTH, HEIGHT, 4))
        self.assertEqual(pixels, still(self.folder.name, part, FRAMES - 1, "--rows", "32"))
        self.screenshot("desktop")

    def test_pictures_of_your_own_are_fitted_as_tarvo_still_fits_them(self):
        self.open()
        d = self.driver
        # A picture of another shape, with detail a resampler cannot hide.
        width, height = 150, 100
        pixels = bytes((x * 7 + y * 3) % 256 if c == 0 else (x * y) % 256 if c == 1 else (255 - x) % 256
                       if c == 2 else 255 for y in range(height) for x in range(width) for c in range(4))
        picture = os.path.join(self.folder.name, "mine.png")
        with open(picture, "wb") as f:
            f.write(png_files.png_bytes(width, height, pixels))
        Select(d.find_element(By.ID, "fit")).select_by_value("contain")
        d.find_element(By.ID, "file-b").send_keys(picture)
        self.wait(lambda: "mine.png, 150 x 100" in d.find_element(By.ID, "name-b").text, "the picture was not taken")
        self.wait_shown(24)
        expected = still(self.folder.name, 24, FRAMES - 1, "--size", f"{WIDTH}x{HEIGHT}", "--fit", "contain", b=picture)
        self.assert_frame(expected, "frame 24 with a picture of one's own, contained")

        # The same picture dropped on A's place; the button brings the built-in ones back.
        with open(picture, "rb") as f:
            encoded = base64.b64encode(f.read()).decode()
        d.execute_script("""
            const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
            const dropped = new DataTransfer();
            dropped.items.add(new File([bytes], 'dropped.png', { type: 'image/png' }));
            document.getElementById('drop-a').dispatchEvent(new DragEvent('drop', { dataTransfer: dropped, bubbles: true }));
            """, encoded)
        self.wait(lambda: "dropped.png, 150 x 100" in d.find_element(By.ID, "name-a").text, "the drop was not taken")
        self.wait_shown(24)
        self.assert_frame(still(self.folder.name, 24, FRAMES - 1, "--size", f"{WIDTH}x{HEIGHT}", "--fit", "contain",
                                a=picture, b=picture), "frame 24 with the picture dropped as A and chosen as B")
        d.find_element(By.ID, "builtin").click()
        self.wait_shown(24)
        Select(d.find_element(By.ID, "fit")).select_by_value("cover")
        self.wait_shown(24)
        self.assert_frame(still(self.folder.name, 24, FRAMES - 1), "frame 24 of the built-in pictures again")

    def test_at_a_phone_width_nothing_is_cut_off(self):
        self.open(360, 780)
        self.wait_shown(24)
        d = self.driver
        overflow = d.execute_script("return document.documentElement.scrollWidth")
        self.assertLessEqual(overflow, 360, "the page scrolls sideways at 360 px")
        # Every control of the dialog lies inside the screen, at a size a finger can use.
        for element in d.find_elements(By.CSS_SELECTOR, ".dialog .control, .dialog .caption"):
            box = element.rect
            self.assertGreaterEqual(box["x"], 0, element.text)
            self.assertLessEqual(box["x"] + box["width"], 360, element.text)
        self.assertGreaterEqual(d.find_element(By.ID, "button-1").rect["height"], 24)
        # A phone's keyboard: text arrives as input events, without keys.
        self.field(12).click()
        d.execute_cdp_cmd("Input.insertText", {"text": "-250"})
        self.wait(lambda: self.field(12).get_attribute("value") == "-250", "the typed rate never showed")
        self.wait_shown(24, rate=-250)
        d.find_element(By.ID, "button-1").click()
        self.wait(lambda: "OK: stored 4 columns, 3 rows, rate -250" in d.find_element(By.ID, "dialog-status").text,
                  "a tap on OK did not store the rate")
        d.execute_script("document.querySelector('.dialog').scrollIntoView()")
        self.screenshot("phone-360")

    def test_the_whole_transition_as_webm(self):
        self.open()
        d = self.driver
        frames = d.find_element(By.ID, "frames")
        frames.clear()
        frames.send_keys("6", Keys.TAB)
        self.wait(lambda: d.find_element(By.ID, "frame-count").text.endswith("of 6"), "the frame count never became 6")
        d.find_element(By.ID, "record-webm").click()
        path = os.path.join(self.downloads, "tarvo.webm")
        self.wait(lambda: "Saved tarvo.webm" in d.find_element(By.ID, "message").text, "the video was never saved")
        self.wait(lambda: os.path.exists(path) and os.path.getsize(path) > 0, "tarvo.webm never arrived")
        with open(path, "rb") as f:
            self.assertEqual(f.read(4), bytes.fromhex("1A45DFA3"), "not a WebM (Matroska) file")
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                                "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0",
                                path], capture_output=True, text=True, timeout=TIMEOUT)
        codec, width, height, count = probe.stdout.strip().split(",")
        self.assertIn(codec, ("vp8", "vp9"))
        self.assertEqual((int(width), int(height)), (WIDTH, HEIGHT))
        self.assertGreaterEqual(int(count), 1)

    def screenshot(self, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            # The whole page, not the window alone.
            height = self.driver.execute_script("return document.documentElement.scrollHeight")
            width = self.driver.execute_script("return window.innerWidth")
            self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
            self.driver.save_screenshot(os.path.join(SHOTS, f"page-{name}.png"))


if __name__ == "__main__":
    TARVO = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1:
        SHOTS = os.path.abspath(sys.argv.pop(1))
    unittest.main()
