#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Prepares ansible-test's sanity virtual environments from the packages the
system already has, for a machine that cannot reach PyPI.

    sanity_venvs.py PYTHON_VERSION TEST...

Run it in the collection, with HOME where ansible-test will keep its cache
(~/.ansible/test/venv). For each sanity test named, ansible-test looks for a
virtual environment at a path made of the test's name, the Python version
and a hash of the pip commands it would run; one that holds marker.txt is
used as it is, without pip. This makes each such environment, with the
system's site packages (Debian's pylint, yamllint, voluptuous, ...) in it,
so that the test runs with them. `import` gets the two environments of its
own (modules and plugins, made with the smallest set of packages).
Prints each environment made.
"""
import json
import os
import subprocess
import sys

from ansible_test._internal.commands.sanity import hash_pip_commands
from ansible_test._internal.host_configs import NativePythonConfig
from ansible_test._internal.python_requirements import collect_requirements


def venv_path(python, name, minimize):
    commands = collect_requirements(python=python, controller=True, virtualenv=False, command=None,
                                    ansible=False, cryptography=False, coverage=False,
                                    minimize=minimize, sanity=name)
    label = 'sanity.%s' % name if commands else 'sanity'
    root = os.path.join(os.path.expanduser('~/.ansible/test/venv'), label, python.version,
                        hash_pip_commands(commands))
    return root, commands


def make(python, name, minimize):
    root, commands = venv_path(python, name, minimize)
    if os.path.exists(os.path.join(root, 'marker.txt')):
        return
    subprocess.check_call([python.path, '-m', 'venv', '--system-site-packages', '--without-pip', root])
    with open(os.path.join(root, 'meta.install.json'), 'w') as f:
        json.dump([command.serialize() for command in commands], f, indent=4)
    check = subprocess.check_output([os.path.join(root, 'bin', 'python'), '-c',
                                     'import yaml; print(hasattr(yaml, "CSafeLoader"))'])
    with open(os.path.join(root, 'meta.yaml.json'), 'w') as f:
        json.dump(check.strip() == b'True', f)
    open(os.path.join(root, 'marker.txt'), 'w').close()
    print(root)


def main():
    version, names = sys.argv[1], sys.argv[2:]
    python = NativePythonConfig(version=version, path=sys.executable)
    for name in names:
        if name == 'import':
            make(python, 'import.module', True)
            make(python, 'import.plugin', True)
        make(python, name, False)


if __name__ == '__main__':
    main()
