"""The man pages list exactly the options that --help lists, verb by verb.

The verbs come from `treewright-host --help` and each verb's options from its
own --help, so a verb or option added to a program without its man page (or
left in a man page after it went) fails here.
"""
import os
import re
import subprocess
import unittest

MAN_DIR = os.environ["TREEWRIGHT_MAN_DIR"]
TREEWRIGHT = os.environ["TREEWRIGHT"]
TREEWRIGHT_HOST = os.environ["TREEWRIGHT_HOST"]

# An option line of a help text starts with its names, a little indented:
# "  -h, --help  Show...", where a wrapped description is indented further.
HELP_OPTION = re.compile(r"^ {1,4}(-[\w-]+(?:,\s*-[\w-]+)*)")
HELP_VERB = re.compile(r"^  ([a-z][\w-]*)\s{2,}\S")
# An option entry of a man page source starts with its names in bold: "*--db* _FILE_".
MAN_OPTION = re.compile(r"^\*(-[\w-]+)\*(?:,\s*\*(-[\w-]+)\*)*")
MAN_NAME = re.compile(r"\*(-[\w-]+)\*")


def help_text(*args):
    run = subprocess.run(args, capture_output=True, text=True, timeout=60,
                         env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    if run.returncode != 0:
        raise AssertionError(f"{' '.join(args)} exited {run.returncode}: {run.stderr}")
    return run.stdout


def help_options(text):
    options = set()
    for line in text.splitlines():
        m = HELP_OPTION.match(line)
        if m:
            options.update(name.strip() for name in m.group(1).split(","))
    return options


def help_verbs(text):
    return [m.group(1) for m in map(HELP_VERB.match, text.splitlines()) if m]


def man_sections(page):
    """{(section, subsection): [lines]} of a man page source."""
    sections = {}
    key = ("", "")
    with open(os.path.join(MAN_DIR, page), encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("## "):
                key = (key[0], line[3:].strip())
            elif line.startswith("# "):
                key = (line[2:].strip(), "")
            sections.setdefault(key, []).append(line)
    return sections


def man_options(lines):
    return {name for line in lines if MAN_OPTION.match(line) for name in MAN_NAME.findall(line.split(" _")[0])}


class ManPagesMatchHelp(unittest.TestCase):
    def assertSameOptions(self, help_side, man_side, what):
        self.assertFalse(help_side - man_side, f"{what}: in --help but not in the man page")
        self.assertFalse(man_side - help_side, f"{what}: in the man page but not in --help")

    def test_treewright(self):
        sections = man_sections("treewright.1.scd")
        self.assertSameOptions(help_options(help_text(TREEWRIGHT, "--help")),
                               man_options(sections[("OPTIONS", "")]), "treewright")

    def test_treewright_host_verbs_and_their_options(self):
        verbs = help_verbs(help_text(TREEWRIGHT_HOST, "--help"))
        self.assertTrue(verbs, "treewright-host --help lists no verbs")
        sections = man_sections("treewright-host.1.scd")
        documented = [sub for (section, sub) in sections if section == "VERBS" and sub]
        self.assertEqual(sorted(verbs), sorted(documented), "the verbs of --help and of the man page's VERBS")
        for verb in verbs:
            with self.subTest(verb=verb):
                self.assertSameOptions(help_options(help_text(TREEWRIGHT_HOST, verb, "--help")),
                                       man_options(sections.get(("VERBS", verb), [])), verb)


class Parsing(unittest.TestCase):
    """The readers above on the shapes the two programs' help texts take."""

    def test_help_options(self):
        text = ("Usage: x [options]\n"
                "  --home <DIR>            Use DIR as the home\n"
                "                          --not-an-option in a continuation\n"
                "  -h, --help              Show this help.\n"
                "  --hash-cost minimum fast checks\n"
                "  add NAME      an action, not an option\n")
        self.assertEqual(help_options(text), {"--home", "-h", "--help", "--hash-cost"})

    def test_man_options(self):
        lines = ["*--db* _FILE_", "\tthe --db-like word in prose *--nope*", "*-h*, *--help*",
                 "*--hash-cost* minimum", "*add* _NAME_", "*treewright-host init* *--db* _FILE_"]
        self.assertEqual(man_options(lines), {"--db", "-h", "--help", "--hash-cost"})


if __name__ == "__main__":
    unittest.main()
