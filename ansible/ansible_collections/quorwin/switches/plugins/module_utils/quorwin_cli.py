# -*- coding: utf-8 -*-
# Runs quorwin-cli for the modules of this collection: one place that builds
# its command line, hands it the password, reads its JSON and turns its exit
# codes and one-line messages into failed tasks.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import re

PASSWORD_VARIABLE = 'QUORWIN_PASSWORD'

# Exit codes of quorwin-cli that the modules tell apart.
EXIT_OK = 0
EXIT_NO_ANSWER = 3  # nothing answered in time

_MAC_SEPARATED = re.compile(r'^[0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(\1[0-9A-Fa-f]{2}){4}$')
_MAC_BARE = re.compile(r'^[0-9A-Fa-f]{12}$')
_PORT_IN_USE = re.compile(r'UDP port (\d+) is already in use')


def common_argument_spec():
    """The options every module of the collection takes."""
    return dict(
        cli=dict(type='path'),
        reference_file=dict(type='path'),
        discovery_timeout=dict(type='int'),
    )


def normalize_mac(text):
    """A MAC address as quorwin-cli lists it (02-51-57-00-01-01), or None.

    Takes the spellings the command line takes: colons, dashes or twelve
    digits, any case."""
    text = (text or '').strip()
    if _MAC_SEPARATED.match(text):
        digits = re.sub('[:-]', '', text)
    elif _MAC_BARE.match(text):
        digits = text
    else:
        return None
    digits = digits.upper()
    return '-'.join(digits[i:i + 2] for i in range(0, 12, 2))


def bad_mac_message(option, text):
    """Why `text` is no MAC address, for the option named."""
    text = '%s' % (text,)
    if text.isdigit() and len(text) != 12:
        # YAML 1.1 reads an unquoted 00:11:22:33:44:55 as a number.
        return ("%s: '%s' is a number, not a MAC address: put MAC addresses in quotes in YAML "
                "('00:11:22:33:44:55')" % (option, text))
    return ("%s: '%s' is not a MAC address (write it as 00:11:22:33:44:55, 00-11-22-33-44-55 "
            "or 001122334455)" % (option, text))


def message_of(stderr):
    """The command's one-line error message: the last line it wrote that
    starts with its name (progress lines may come before it)."""
    lines = [line.strip() for line in (stderr or '').splitlines() if line.strip()]
    for line in reversed(lines):
        if line.startswith('quorwin-cli:'):
            return line
    return lines[-1] if lines else ''


def port_in_use_message(stderr):
    """The plain explanation when another program holds quorwin-cli's port,
    else None."""
    found = _PORT_IN_USE.search(stderr or '')
    if not found:
        return None
    return ('UDP port %s on this host is taken by another program (another quorwin-cli, '
            'a second quorwin module running at the same time, or the Quorwin Discovery '
            'window): run one quorwin module at a time per host (throttle: 1) and close '
            'the window' % found.group(1))


class QuorwinCli(object):
    """quorwin-cli on the managed host, as the module's options name it."""

    def __init__(self, module):
        self.module = module
        params = module.params
        path = params.get('cli')
        if path:
            if not (os.path.isfile(path) and os.access(path, os.X_OK)):
                module.fail_json(msg='cli: %s is not an executable file' % path)
        else:
            path = module.get_bin_path('quorwin-cli', required=True)
        self.path = path
        self.common = []
        if params.get('reference_file'):
            self.common += ['--reference-file', params['reference_file']]
        timeout = params.get('discovery_timeout')
        if timeout is not None:
            self.common += ['--timeout', str(timeout)]

    def run(self, command, args, password=None):
        """Runs `quorwin-cli COMMAND ARGS...`; returns (argv, rc, stdout, stderr).

        The password goes through the environment, never on the command
        line, where every user of the host could read it."""
        argv = [self.path, command] + self.common + list(args)
        environ = {}
        if password is not None:
            environ[PASSWORD_VARIABLE] = password
        rc, out, err = self.module.run_command(argv, environ_update=environ, expand_user_and_vars=False)
        return argv, rc, out, err

    def fail(self, argv, rc, stderr, msg=None, **result):
        """Ends the task as failed with the command's own message (or `msg`)."""
        plain = port_in_use_message(stderr)
        if plain is None:
            plain = msg or message_of(stderr) or 'quorwin-cli ended with status %d and no message' % rc
        self.module.fail_json(msg=plain, rc=rc, stderr=stderr, cmd=argv, **result)

    def json_of(self, argv, rc, out, err):
        """The command's JSON output, or a failed task."""
        try:
            return json.loads(out)
        except ValueError:
            self.fail(argv, rc, err, msg=None if rc != EXIT_OK else 'quorwin-cli printed no JSON: %s' % out.strip())

    def discover(self):
        """Every switch that answers the discovery, as `discover --json`
        lists it. No answer at all is an empty list, with a warning."""
        argv, rc, out, err = self.run('discover', ['--json'])
        if rc == EXIT_NO_ANSWER:
            self.module.warn(message_of(err) or 'no switch answered')
            return []
        if rc != EXIT_OK:
            self.fail(argv, rc, err)
        switches = self.json_of(argv, rc, out, err)
        if not isinstance(switches, list):
            self.fail(argv, rc, err, msg='quorwin-cli discover printed no list: %s' % out.strip())
        return switches
