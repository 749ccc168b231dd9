#!/usr/bin/env python3
"""Checks that each manual page documents exactly what its program's --help offers: the same
options, the same commands, and for each command the same options and arguments; and that groff
formats the page without a warning (as lintian checks it).

Usage: man_matches_help.py PROGRAM PAGE.gz [PROGRAM PAGE.gz ...]

In a page, options are the bold names that begin a definition line in OPTIONS, or under a
command's subsection in COMMANDS; a subsection's heading is the command and its arguments
("invoke NAME [ARGS_JSON]"). "-h, --help" is documented once and holds for every command."""
import gzip
import os
import re
import subprocess
import sys

HELP = {'-h', '--help'}


class Facts:
    def __init__(self):
        self.options = set()
        self.positionals = []
        self.commands = {}  # name -> Facts

    def __repr__(self):
        return f'options {sorted(self.options)}, arguments {self.positionals}'


def help_facts(argv):
    out = subprocess.run(argv + ['--help'], capture_output=True, text=True, timeout=30,
                         check=True).stdout
    facts = Facts()
    section = None
    for line in out.splitlines():
        if re.match(r'^\S.*:$', line):
            section = line[:-1]
            continue
        entry = re.match(r'^  (\S+)', line)
        if not entry:
            continue
        if section == 'Options':
            facts.options.update(name for name in entry.group(1).split(',') if name.startswith('-'))
        elif section == 'Positionals':
            facts.positionals.append(entry.group(1))
        elif section == 'Subcommands':
            facts.commands[entry.group(1)] = None
    for name in facts.commands:
        facts.commands[name] = help_facts(argv + [name])
    return facts


def page_facts(roff):
    facts = Facts()
    section = None
    current = None  # where option definitions go: the page's or a command's facts
    for line in roff.splitlines():
        if line.startswith('.SH '):
            section = line[4:].strip().strip('"')
            current = facts if section == 'OPTIONS' else None
        elif line.startswith('.SS ') and section == 'COMMANDS':
            words = line[4:].strip().strip('"').split()
            current = Facts()
            current.positionals = [w.strip('[]') for w in words[1:]]
            facts.commands[words[0]] = current
        elif current is not None and line.startswith('\\fB-'):
            current.options.update(
                name.replace('\\-', '-') for name in re.findall(r'\\fB(-[^\\ ]*(?:\\-[^\\ ]*)*)\\f', line))
    return facts


def differences(program, from_help, from_page, where='', top=True):
    found = []
    help_options = from_help.options if top else from_help.options - HELP
    if help_options != from_page.options:
        found.append(f'{program}{where}: --help has options {sorted(help_options)}, '
                     f'the page {sorted(from_page.options)}')
    if not top and from_help.positionals != from_page.positionals:
        found.append(f'{program}{where}: --help has arguments {from_help.positionals}, '
                     f'the page {from_page.positionals}')
    if set(from_help.commands) != set(from_page.commands):
        found.append(f'{program}{where}: --help has commands {sorted(from_help.commands)}, '
                     f'the page {sorted(from_page.commands)}')
    for name in set(from_help.commands) & set(from_page.commands):
        found += differences(program, from_help.commands[name], from_page.commands[name],
                             f' {name}', top=False)
    return found


def groff_warnings(page):
    env = dict(os.environ, LC_ALL='C.UTF-8', MANWIDTH='80', MANROFFSEQ='')
    result = subprocess.run(['man', '--warnings', '-E', 'UTF-8', '-l', '-Tutf8', '-Z', page],
                            capture_output=True, text=True, env=env, timeout=60)
    return [f'{os.path.basename(page)}: {line}' for line in result.stderr.splitlines()]


def main(args):
    if len(args) % 2 or not args:
        sys.exit(__doc__)
    problems = []
    for program, page in zip(args[::2], args[1::2]):
        with gzip.open(page, 'rt', encoding='utf-8') as f:
            roff = f.read()
        name = os.path.basename(page).split('.')[0]
        problems += differences(name, help_facts([program]), page_facts(roff))
        problems += groff_warnings(page)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    print(f'{len(args) // 2} manual pages match their programs\' --help')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
