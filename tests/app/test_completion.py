"""The bash completions offer what each program's --help lists, verb by verb.

They read the help at completion time; this runs them in bash as the shell
would and compares with the help parsed the man-page test's way, so a help
layout the completion misreads fails here.
"""
import os
import subprocess
import tempfile
import unittest

from test_man_pages import TREEWRIGHT, TREEWRIGHT_HOST, help_options, help_text, help_verbs

COMPLETION_DIR = os.environ["TREEWRIGHT_COMPLETION_DIR"]


def complete(script, function, words, cwd=None):
    """COMPREPLY for the command line words, the last being the word under the cursor."""
    quoted = " ".join("'" + w.replace("'", "'\\''") + "'" for w in words)
    run = subprocess.run(
        ["bash", "--norc", "-c",
         f"source '{os.path.join(COMPLETION_DIR, script)}'; COMP_WORDS=({quoted}); "
         f"COMP_CWORD={len(words) - 1}; {function}; printf '%s\\n' \"${{COMPREPLY[@]}}\""],
        capture_output=True, text=True, timeout=60, cwd=cwd,
        env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    if run.returncode != 0:
        raise AssertionError(run.stderr)
    return [line for line in run.stdout.splitlines() if line]


def long_options(text):
    return {o for o in help_options(text) if o.startswith("--")}


class HostCompletion(unittest.TestCase):
    def test_verbs_and_each_verbs_options_are_those_of_help(self):
        verbs = help_verbs(help_text(TREEWRIGHT_HOST, "--help"))
        self.assertEqual(complete("treewright-host", "_treewright_host", [TREEWRIGHT_HOST, ""]),
                         verbs + ["--help"])
        for verb in verbs:
            with self.subTest(verb=verb):
                offered = complete("treewright-host", "_treewright_host", [TREEWRIGHT_HOST, verb, "--"])
                self.assertEqual(set(offered), long_options(help_text(TREEWRIGHT_HOST, verb, "--help")))

    def test_actions_files_and_values(self):
        with tempfile.TemporaryDirectory() as folder:
            open(os.path.join(folder, "menu.db"), "w").close()
            host = ["treewright-host", "_treewright_host"]
            cases = [
                ([TREEWRIGHT_HOST, "user", ""], ["add", "passwd", "remove", "list", "menu.db"]),
                ([TREEWRIGHT_HOST, "sessions", "e"], ["end"]),
                ([TREEWRIGHT_HOST, "lock", ""], ["release", "menu.db"]),
                ([TREEWRIGHT_HOST, "backup", "--db", "me"], ["menu.db"]),
                # A value that is no file is not completed as one.
                ([TREEWRIGHT_HOST, "serve", "--listen", ""], []),
                ([TREEWRIGHT_HOST, "frobnicate", "--"], []),
            ]
            for words, expected in cases:
                with self.subTest(words=words[1:]):
                    self.assertEqual(complete(*host, words, cwd=folder), expected)


class EditorCompletion(unittest.TestCase):
    def test_options_are_those_of_help_and_values_are_files_or_folders(self):
        text = help_text(TREEWRIGHT, "--help")
        self.assertEqual(set(complete("treewright", "_treewright", [TREEWRIGHT, "--"])), long_options(text))
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "home"))
            open(os.path.join(folder, "ca.pem"), "w").close()
            self.assertEqual(complete("treewright", "_treewright", [TREEWRIGHT, "--ca", "c"], cwd=folder),
                             ["ca.pem"])
            self.assertEqual(complete("treewright", "_treewright", [TREEWRIGHT, "--home", ""], cwd=folder),
                             ["home"])
            self.assertEqual(complete("treewright", "_treewright", [TREEWRIGHT, "--host", ""], cwd=folder), [])


if __name__ == "__main__":
    unittest.main()
