# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSES/GPL-3.0-or-later.txt or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs quorwin-cli for the modules of this collection: one place that builds
# its command line, hands it the password, reads its JSON and turns its exit
# codes and typed errors into failed tasks.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import errno
import json
import os
import re
import select
import signal
import subprocess
import sys
import time

from ansible.module_utils.common.text.converters import to_bytes, to_native

PASSWORD_VARIABLE = 'QUORWIN_PASSWORD'

# Exit codes of quorwin-cli that the modules tell apart.
EXIT_OK = 0
EXIT_NO_ANSWER = 3  # nothing answered in time

# After the interrupt, how long quorwin-cli may take to finish the transfers
# under way before it is killed: a transfer cut half-way can leave a switch
# without a working firmware, so this is generous (a whole image over TFTP).
STOP_GRACE_SECONDS = 120
# How often the wait for quorwin-cli looks for a reason to stop it.
_POLL_MS = 200

_MAC_SEPARATED = re.compile(r'^[0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(\1[0-9A-Fa-f]{2}){4}$')
_MAC_BARE = re.compile(r'^[0-9A-Fa-f]{12}$')

# The error keys of quorwin-cli --json that the modules tell apart.
ERROR_PORT_TAKEN = 'port_taken'
ERROR_BUSY = 'busy'
ERROR_INTERRUPTED = 'interrupted'

# quorwin-cli's options as the modules name them, for its messages: a task
# that fails says which module option to change, not which flag.
OPTION_WORDS = {
    'timeout': 'discovery_timeout',
    'lock-wait': 'lock_wait',
    'reference-file': 'reference_file',
    'reply-timeout': 'reply_timeout',
    'password-file': 'password',
    'new-password-file': 'new_password',
    'name': 'system_name',
    'location': 'location',
    'ip': 'ip',
    'mask': 'mask',
    'gateway': 'gateway',
    'dhcp': 'dhcp',
    'image': 'image',
    'all': 'all: true',
    'product': 'product',
    'every-product': 'every_product: true',
    'target-version': 'target_version',
    'at-once': 'at_once',
    'canary': 'canary',
    'max-failures': 'max_failures',
    'journal': 'journal',
    'resume': 'resume',
    'dry-run': 'check mode',
}
# A flag, with the placeholder or the on/off value that may follow it.
_FLAG = re.compile(r'--([a-z][a-z0-9-]*)(?: ([A-Z][A-Z_]*|on|off)\b)?')


def common_argument_spec():
    """The options every module of the collection takes."""
    return dict(
        cli=dict(type='path'),
        reference_file=dict(type='path'),
        discovery_timeout=dict(type='int'),
        lock_wait=dict(type='int'),
    )


def interface_argument_spec():
    """The option of the modules whose commands discover on chosen
    interfaces of the host (--interface NAME, repeatable)."""
    return dict(interface=dict(type='list', elements='str'))


def interface_args(params):
    """--interface NAME for each interface of the option, in its order."""
    args = []
    for name in params.get('interface') or []:
        args += ['--interface', name]
    return args


def line_break_message(option, text):
    """Why a secret holding a line break is refused, or None: a password
    is one line, and quorwin-cli refuses a password file of more than one;
    refused here before anything runs."""
    if text is None or ('\n' not in text and '\r' not in text):
        return None
    return ('%s holds a line break: quorwin-cli takes a password\'s first line only, so the switch would get '
            'another password than the one given; give it on one line' % option)


def setting_refusal(switch):
    """The words quorwin-cli refuses a set, password or DHCP refresh of
    this switch with, as discovered (it runs its loader, or speaks a
    version of the protocol it does not support); None when it would take
    the request."""
    if switch.get('loader') is True:
        return ("The device is in loader mode, it can't be set. It needs firmware upgrade -- upgrade its "
                "firmware with quorwin.switches.quorwin_firmware first")
    # PROTOCOL.FLAG.INTERFACE: the middle part is hexadecimal and not looked at.
    version = ('%s' % (switch.get('protocol_version') or '')).split('.')
    if len(version) == 3 and version[0].strip().isdigit() and version[2].strip().isdigit():
        if int(version[0]) != 2:
            return 'The device protocol version does not support. -- this switch cannot be set by this program'
        if int(version[2]) > 3:
            return 'The device interface version does not support. -- this switch cannot be set by this program'
    return None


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


def dhcp_of(switch):
    """The switch's DHCP mode as the modules take it: True, False, or None
    for a switch that does not report it. Takes quorwin-cli's spelling
    (Enable, Disable) and quorwin_info's (a boolean)."""
    dhcp = switch.get('dhcp')
    if isinstance(dhcp, bool):
        return dhcp
    return {'Enable': True, 'Disable': False}.get(dhcp)


def switch_info(switch):
    """A switch as `discover --json` lists it, in the modules' terms: DHCP as
    a boolean, the MAC address in the one spelling of normalize_mac."""
    info = dict(switch)
    info['dhcp'] = dhcp_of(switch)
    info['mac'] = normalize_mac(switch.get('mac')) or switch.get('mac')
    return info


def macs_option(module, option):
    """The MAC addresses of a list option, in normalize_mac's spelling; None
    when the option is not given. A bad one fails the task."""
    texts = module.params[option]
    if texts is None:
        return None
    macs = set()
    for text in texts:
        mac = normalize_mac(text)
        if mac is None:
            module.fail_json(msg=bad_mac_message(option, text))
        macs.add(mac)
    return macs


def bad_mac_message(option, text):
    """Why `text` is no MAC address, for the option named."""
    text = '%s' % (text,)
    if text.isdigit() and len(text) != 12:
        # YAML 1.1 reads an unquoted 00:11:22:33:44:55 as a number.
        return ("%s: '%s' is a number, not a MAC address: put MAC addresses in quotes in YAML "
                "('00:11:22:33:44:55')" % (option, text))
    return ("%s: '%s' is not a MAC address (write it as 00:11:22:33:44:55, 00-11-22-33-44-55 "
            "or 001122334455)" % (option, text))


def in_module_words(text):
    """quorwin-cli's text with its options named as the modules name them
    (`wait longer with --timeout MS` becomes `wait longer with
    discovery_timeout`)."""
    def option(match):
        flag, value = match.group(1), match.group(2)
        word = OPTION_WORDS.get(flag)
        if word is None:
            return match.group(0)
        if flag == 'dhcp' and value in ('on', 'off'):
            return 'dhcp: %s' % ('true' if value == 'on' else 'false')
        return word
    text = _FLAG.sub(option, text)
    for command, module in (('discover', 'quorwin_info'), ('upgrade', 'quorwin_firmware'), ('set', 'quorwin_switch')):
        text = text.replace("'quorwin-cli %s'" % command, 'quorwin.switches.%s' % module)
    return text.replace('QUORWIN_PASSWORD', 'password')


def message_of(stderr):
    """The command's one-line error message: the last line it wrote that
    starts with its name (progress lines may come before it)."""
    lines = [line.strip() for line in (stderr or '').splitlines() if line.strip()]
    for line in reversed(lines):
        if line.startswith('quorwin-cli:'):
            return line
    return lines[-1] if lines else ''


def error_of(stderr):
    """The error object that quorwin-cli --json ends its stderr with when it
    fails ({"error": KEY, "exit": STATUS, "message": TEXT, ...}): the last
    line that is one. None when there is none: an upgrade that printed its
    summary tells each switch's result there, and a command killed before it
    could write one has none."""
    for line in reversed((stderr or '').splitlines()):
        line = line.strip()
        if not line.startswith('{'):
            continue
        try:
            found = json.loads(line)
        except ValueError:
            continue
        if isinstance(found, dict) and 'error' in found:
            return found
    return None


def port_taken_message(error):
    """The plain explanation when another program holds quorwin-cli's port,
    or another quorwin-cli of the host kept its turn for the whole
    lock_wait; else None."""
    if not error:
        return None
    if error.get('error') == ERROR_BUSY:
        return ('another quorwin-cli of this host%s held its turn for the whole lock_wait: a second quorwin '
                'module on one host waits for the first to finish; give lock_wait more seconds, or run one '
                'quorwin module at a time per host (throttle: 1)'
                % (' (process %s)' % error['pid'] if error.get('pid') is not None else ''))
    if error.get('error') != ERROR_PORT_TAKEN:
        return None
    return ('UDP port %s on this host is taken by another program (not quorwin-cli: the Quorwin '
            'Discovery window, for example): close it; quorwin modules on one host take turns '
            'by themselves' % error.get('port', '?'))


class _StopRequests(object):
    """Why quorwin-cli must stop before it is done, if it must.

    Ansible ends a task (its timeout:, a Ctrl-C on the controller, a lost
    connection) without necessarily signalling the module: the worker that
    reads the module's output just goes away. So besides SIGTERM, SIGINT and
    SIGHUP, the end of the task shows as the reader of our stdout leaving,
    which poll() reports on the pipe's writing end as POLLERR (POLLHUP on a
    terminal or a socket)."""

    SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)

    def __init__(self):
        self.reason = None
        self.output_gone = False
        self._previous = {}

    def __enter__(self):
        for number in self.SIGNALS:
            try:
                self._previous[number] = signal.signal(number, self._on_signal)
            except ValueError:
                break  # not the main thread: only the end of the output is seen
        return self

    def __exit__(self, *exc):
        for number, handler in self._previous.items():
            signal.signal(number, handler)
        return False

    def _on_signal(self, number, frame):
        if self.reason is None:
            self.reason = 'the module received signal %d' % number

    def watch_output(self, poller):
        try:
            poller.register(sys.stdout.fileno(), select.POLLERR | select.POLLHUP)
        except (AttributeError, ValueError, OSError):
            pass  # no stdout of ours to watch (an embedding without one)

    def output_event(self, fd, event):
        """True when the event was on our stdout (and so means the task is over)."""
        try:
            ours = fd == sys.stdout.fileno()
        except (AttributeError, ValueError, OSError):
            ours = False
        if ours and event & (select.POLLERR | select.POLLHUP):
            self.output_gone = True
            if self.reason is None:
                self.reason = 'the task ended (no one reads the module any more)'
        return ours


def run_stoppable(argv, environ, grace=STOP_GRACE_SECONDS, pass_fds=()):
    """Runs argv with environ (and the descriptors pass_fds, which it
    inherits); returns (rc, stdout, stderr, stop).

    `stop` is None when the command ended by itself, else a _StopRequests
    saying why it was interrupted. The command runs in a session of its own,
    so a Ctrl-C on a terminal we share does not reach it as well: it gets the
    one interrupt we forward, which quorwin-cli takes as "finish the transfers
    under way and start nothing more" (a second one would abandon them). If
    it has not ended `grace` seconds later, it is killed. Either way it never
    outlives the module."""
    stop = _StopRequests()
    interrupted_at = None
    killed = False
    # Our handlers go in first: a signal caught here is the default again in
    # the command after its exec, where one ignored here (as in a background
    # job's shell) would stay ignored and the interrupt would never reach it.
    with stop:
        proc = subprocess.Popen(argv, env=environ, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, close_fds=True, pass_fds=tuple(pass_fds),
                                start_new_session=True,
                                preexec_fn=_interrupt_when_orphaned())
        out_fd, err_fd = proc.stdout.fileno(), proc.stderr.fileno()
        chunks = {out_fd: [], err_fd: []}
        open_fds = set(chunks)
        poller = select.poll()
        for fd in open_fds:
            poller.register(fd, select.POLLIN | select.POLLERR | select.POLLHUP)
        stop.watch_output(poller)
        try:
            while open_fds or proc.poll() is None:
                if stop.reason is not None and interrupted_at is None:
                    _signal(proc, signal.SIGINT)
                    interrupted_at = time.monotonic()
                if interrupted_at is not None and not killed and time.monotonic() - interrupted_at > grace:
                    _signal(proc, signal.SIGKILL)
                    killed = True
                try:
                    events = poller.poll(_POLL_MS)
                except (IOError, OSError) as e:  # Python before 3.5 does not retry after a signal
                    if e.errno != errno.EINTR:
                        raise
                    events = []
                for fd, event in events:
                    if stop.output_event(fd, event):
                        poller.unregister(fd)
                        continue
                    try:
                        data = os.read(fd, 65536)
                    except OSError:
                        data = b''
                    if data:
                        chunks[fd].append(data)
                    else:
                        poller.unregister(fd)
                        open_fds.discard(fd)
        finally:
            # Whatever went wrong here, the command does not stay behind.
            if proc.poll() is None:
                _signal(proc, signal.SIGKILL)
            proc.wait()
            proc.stdout.close()
            proc.stderr.close()
    return (proc.returncode, b''.join(chunks[out_fd]), b''.join(chunks[err_fd]),
            stop if stop.reason is not None else None)


def _interrupt_when_orphaned():
    """What the command runs before its exec so that the kernel interrupts it
    when the module dies without a chance to do so itself (a SIGKILL, as
    async's time limit sends to the module's process group, which no longer
    holds the command). None where prctl cannot be reached."""
    try:
        import ctypes
        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (ImportError, OSError, AttributeError):
        return None
    module_pid = os.getpid()

    def arm():
        prctl(1, int(signal.SIGINT), 0, 0, 0)  # PR_SET_PDEATHSIG
        if os.getppid() != module_pid:
            raise RuntimeError('the module ended while quorwin-cli was being started')
    return arm


def _signal(proc, number):
    """Signals the command's process group (its own session), so that a
    wrapper script in front of quorwin-cli passes nothing on by mistake."""
    if proc.poll() is not None:
        return  # reaped: its number may already be another's
    try:
        os.killpg(proc.pid, number)
    except OSError:
        try:
            proc.send_signal(number)
        except OSError:
            pass  # it has just ended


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
            path = module.get_bin_path('quorwin-cli')
            if path is None:
                module.fail_json(msg='quorwin-cli is not on the PATH of this host (%s): install the Quorwin '
                                     'Discovery package, or give its path in cli' % os.environ.get('PATH', ''))
        self.path = path
        self.common = []
        if params.get('reference_file'):
            self.common += ['--reference-file', params['reference_file']]
        timeout = params.get('discovery_timeout')
        if timeout is not None:
            self.common += ['--timeout', str(timeout)]
        if params.get('lock_wait') is not None:
            self.common += ['--lock-wait', str(params['lock_wait'])]

    def run(self, command, args, password=None, secret_files=None, so_far=None):
        """Runs `quorwin-cli COMMAND ARGS...`; returns (argv, rc, stdout, stderr).

        The password goes through the environment, never on the command
        line, where every user of the host could read it. `secret_files`
        maps an option that names a file (--new-password-file) to the secret
        it should read: each is handed over in a pipe the command inherits,
        named /dev/fd/N, so that it is neither on the command line nor in a
        file. When the task ends before the command does, the command is
        stopped and the task fails (or, with no one left to tell, the module
        just ends), with error `interrupted` and what `so_far(rc, stdout,
        stderr)` makes of what was done: the results of the module, read
        from what the command printed before it ended."""
        argv = [self.path, command] + self.common + list(args)
        environ = dict(os.environ)
        environ.update(self.module.run_command_environ_update or {})
        if password is not None:
            environ[PASSWORD_VARIABLE] = password
        readers = []
        try:
            for option, secret in sorted((secret_files or {}).items()):
                reader, writer = os.pipe()
                readers.append(reader)
                # A password is at most a few bytes: the pipe holds it whole.
                with os.fdopen(writer, 'wb') as f:
                    f.write(to_bytes(secret + '\n', errors='surrogate_or_strict'))
                argv[2:2] = [option, '/dev/fd/%d' % reader]
            rc, out, err, stop = run_stoppable(argv, environ, pass_fds=readers)
        except OSError as e:
            self.module.fail_json(msg='quorwin-cli could not be started: %s' % to_native(e), cmd=argv)
        finally:
            for reader in readers:
                os.close(reader)
        out = to_native(out, errors='surrogate_or_strict')
        err = to_native(err, errors='surrogate_or_strict')
        if stop is not None:
            if stop.output_gone:
                # No one reads a result any more: fail_json would write into
                # a pipe without a reader. The module just ends.
                sys.exit(1)  # pylint: disable=ansible-bad-function
            result = dict(error=ERROR_INTERRUPTED)
            if so_far is not None:
                result.update(so_far(rc, out, err))
            self.module.fail_json(msg='quorwin-cli %s was interrupted: %s' % (command, stop.reason),
                                  rc=rc, stdout=out, stderr=err, cmd=argv, **result)
        return argv, rc, out, err

    def fail(self, argv, rc, stderr, msg=None, **result):
        """Ends the task as failed with the command's own message (or `msg`);
        the command's error key, when it gave one, is returned as `error`."""
        error = error_of(stderr)
        plain = port_taken_message(error)
        if plain is None:
            plain = msg or in_module_words(message_of(stderr)) or 'quorwin-cli ended with status %d and no message' % rc
        if error is not None:
            result['error'] = error['error']
        self.module.fail_json(msg=plain, rc=rc, stderr=stderr, cmd=argv, **result)

    def json_of(self, argv, rc, out, err):
        """The command's JSON output, or a failed task."""
        try:
            return json.loads(out)
        except ValueError:
            self.fail(argv, rc, err, msg=None if rc != EXIT_OK else 'quorwin-cli printed no JSON: %s' % out.strip())

    def discover_targets(self, targets, option='targets'):
        """Discovers once and finds each of `targets` (MAC addresses in any
        spelling, or IP addresses) among the switches; returns the list of
        switches found, in the order of `targets`. A target that no switch
        answers for fails the task, naming all such targets."""
        switches = self.discover()
        found, missing = [], []
        for target in targets:
            mac = normalize_mac(target)
            if mac is None and '%s' % target != '' and ('%s' % target).isdigit():
                self.module.fail_json(msg=bad_mac_message(option, target))
            matches = [s for s in switches if (s.get('mac') == mac if mac else s.get('ip') == target)]
            if len(matches) > 1:
                self.module.fail_json(msg='%s: %d switches answer at %s: name the switch by its MAC address'
                                          % (option, len(matches), target), error='bad_input')
            if not matches:
                missing.append(target)
            else:
                found.append(matches[0])
        if missing:
            self.module.fail_json(msg='%s: %s did not answer the discovery: check that this host reaches %s '
                                      '(or wait longer with discovery_timeout)'
                                      % (option, ', '.join('%s' % m for m in missing),
                                         'it' if len(missing) == 1 else 'them'),
                                  error='no_answer')
        # A switch named twice (by MAC and by IP address, say) would get
        # the request twice, the second one carrying what the first changed.
        named = {}
        for target, switch in zip(targets, found):
            named.setdefault(switch.get('mac'), []).append('%s' % target)
        twice = ['%s (%s)' % (mac, ', '.join(names)) for mac, names in sorted(named.items()) if len(names) > 1]
        if twice:
            self.module.fail_json(msg='%s: a switch is named twice: %s; name each switch once'
                                      % (option, '; '.join(twice)), error='bad_input')
        return found

    def discover(self):
        """Every switch that answers the discovery, as `discover --json`
        lists it. No answer at all is an empty list, with a warning."""
        argv, rc, out, err = self.run('discover', interface_args(self.module.params) + ['--json'])
        if rc == EXIT_NO_ANSWER:
            self.module.warn(in_module_words(message_of(err)) or 'no switch answered')
            return []
        if rc != EXIT_OK:
            self.fail(argv, rc, err)
        switches = self.json_of(argv, rc, out, err)
        if not isinstance(switches, list):
            self.fail(argv, rc, err, msg='quorwin-cli discover printed no list: %s' % out.strip())
        return switches


def send_to_each(module, cli, targets, found, send, changed_of=None, summary=None):
    """Sends one request per switch: `send(mac, so_far)` runs the command
    for the switch with that MAC address (QuorwinCli.run with `so_far`) and
    returns what QuorwinCli.run does. `found` are the switches of `targets`
    (discover_targets). Returns one result per switch: target, mac,
    changed, and the switch's answer and the switch as it now reports
    itself, or msg, error and rc when the command failed (failed: true); a
    failure does not stop the others. `send` None sends nothing (not
    changed); check mode sends nothing and is changed as a successful run
    would be. `changed_of(before, after)` says whether the switch changed,
    from the switch as it reported itself before and after (default:
    always, the request was sent). `summary(results)` gives the task's
    other return values; when the module is stopped in the middle, the task
    fails with them and the results so far (the switch under way
    interrupted, the later ones not sent)."""
    results = [dict(target=target, mac=switch.get('mac'), changed=False) for target, switch in zip(targets, found)]
    summary = summary or (lambda done: {})
    for i, switch in enumerate(found):
        result = results[i]
        if send is None or module.check_mode:
            result['changed'] = send is not None and changed_of is None
            continue

        def so_far(rc, out, err, i=i, switch=switch):
            _record(results[i], cli, switch, changed_of, None, rc, out, err, stopped=True)
            for later in results[i + 1:]:
                later['msg'] = 'not sent: the module was stopped before it'
            return dict(summary(results), changed=any(r['changed'] for r in results), results=results)
        argv, rc, out, err = send(switch.get('mac'), so_far)
        _record(result, cli, switch, changed_of, argv, rc, out, err)
    return results


def _record(result, cli, switch, changed_of, argv, rc, out, err, stopped=False):
    """What one command of send_to_each did, into its result."""
    if rc != EXIT_OK:
        error = error_of(err)
        key = error and error.get('error')
        if stopped and key is None:
            key = ERROR_INTERRUPTED
        result.update(failed=True, rc=rc, error=key,
                      msg=in_module_words(port_taken_message(error) or message_of(err))
                      or 'quorwin-cli ended with status %d and no message' % rc)
        return
    try:
        answer = json.loads(out)
    except ValueError:
        if stopped:
            result.update(failed=True, rc=rc, error=ERROR_INTERRUPTED, msg='interrupted before its answer was read')
            return
        answer = cli.json_of(argv, rc, out, err)
    if not isinstance(answer, dict):
        answer = {}
    result['answer'] = answer.get('answer')
    if 'switch' in answer:
        result['switch'] = answer['switch']
    result['changed'] = changed_of is None or changed_of(switch, answer.get('switch') or switch)


def reply_timeout_args(params):
    """--reply-timeout for the modules that wait for a switch's answer."""
    return [] if params.get('reply_timeout') is None else ['--reply-timeout', str(params['reply_timeout'])]


def exit_each(module, results, **result):
    """Ends a task that sent one request per switch: failed, naming each
    switch that failed with its message, when one did; `results` and
    `result` are returned either way."""
    result['results'] = results
    failed = [r for r in results if r.get('failed')]
    if failed:
        module.fail_json(msg='; '.join('%s: %s' % (r['mac'], r['msg']) for r in failed), **result)
    module.exit_json(**result)


def discovered(module, convert=switch_info):
    """The switches quorwin_info and quorwin_facts return: every switch
    that answers, of `product` and with the MAC addresses of `mac` when
    those options are given, each as `convert` gives it (quorwin_facts
    keeps quorwin-cli's fields as they are)."""
    macs = macs_option(module, 'mac')
    switches = QuorwinCli(module).discover()
    product = module.params['product']
    if product is not None:
        switches = [s for s in switches if s.get('product') == product]
    if macs is not None:
        switches = [s for s in switches if normalize_mac(s.get('mac')) in macs]
    return [convert(s) for s in switches]
