#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The collection's modules against a stand-in for quorwin-cli: what they
refuse before any request, which command lines they build, what they
return when a command fails and when the module is stopped by a signal
while its command runs.

    modules_offline.py COLLECTIONS_DIR

The stand-in (written by this script) answers as quorwin-cli --json does,
from a scenario: the switches a discovery lists, and for each switch's
request `ok`, `refused` or `hang` (wait for the interrupt, then end as
quorwin-cli does when interrupted). It logs every command line. It opens no
socket. Prints each check; exit status 1 when one fails.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

failures = 0

FAKE_CLI = r'''#!/usr/bin/env python3
import json, os, signal, sys, time
scenario = json.load(open(os.environ['FAKE_SCENARIO']))
argv = sys.argv[1:]
with open(os.environ['FAKE_LOG'], 'a') as log:
    log.write(json.dumps(argv) + '\n')
command = argv[0]
switches = scenario['switches']
if command == 'discover':
    failure = scenario.get('discover_fails')
    if failure:
        sys.stderr.write('quorwin-cli: %s\n%s\n' % (failure['message'], json.dumps(failure)))
        sys.exit(failure['exit'])
    print(json.dumps(switches))
    sys.exit(0)
interrupted = []
signal.signal(signal.SIGINT, lambda n, f: interrupted.append(n))


def wait_for_interrupt():
    with open(os.environ['FAKE_LOG'] + '.waiting', 'w') as f:
        f.write(command)
    for _ in range(300):
        if interrupted:
            return
        time.sleep(0.05)
    sys.exit(99)


if command == 'upgrade':
    rows = scenario['upgrade']
    if scenario.get('upgrade_hangs'):
        wait_for_interrupt()
        sys.stderr.write('{"error": "interrupted", "exit": 130, "message": "interrupted"}\n')
        print(json.dumps(rows))
        sys.exit(130)
    print(json.dumps(rows))
    sys.exit(0)
mac = argv[argv.index('--') + 1]
behaviour = scenario['requests'].get(mac, 'ok')
if behaviour == 'hang':
    wait_for_interrupt()
    sys.stderr.write('quorwin-cli: interrupted\n{"error": "interrupted", "exit": 130, "message": "interrupted"}\n')
    sys.exit(130)
if behaviour == 'refused':
    sys.stderr.write('quorwin-cli: %s: Password error!\n{"error": "refused", "exit": 1, "message": "Password error!"}\n'
                     % mac)
    sys.exit(1)
switch = [s for s in switches if s['mac'] == mac][0]
print(json.dumps({'target': mac, 'answer': 'Set Succesful', 'switch': switch}))
'''

A = {'mac': '02-51-57-00-07-01', 'ip': '10.7.0.1', 'mask': '255.255.255.0', 'gateway': '10.7.0.254',
     'dhcp': 'Disable', 'product': 'QS-2400', 'system_name': 'a', 'location': '', 'firmware': '1.0.0',
     'protocol_version': '2.001.002', 'loader': False}
B = dict(A, mac='02-51-57-00-07-02', ip='10.7.0.2', system_name='b')
LOADER = dict(A, mac='02-51-57-00-07-03', ip='10.7.0.3', system_name='', dhcp='', firmware='', loader=True)


def check(what, ok, detail=''):
    global failures
    print('%s: %s%s' % ('ok' if ok else 'FAILED', what, '' if ok else ' (%s)' % (detail,)))
    if not ok:
        failures += 1


class Run(object):
    """One module run against the stand-in: its result, and the command
    lines the stand-in saw."""

    def __init__(self, collections, folder, module, args, scenario, check_mode=False, stop_when_waiting=False):
        cli = os.path.join(folder, 'quorwin-cli')
        log = os.path.join(folder, 'argv.log')
        for name in (log, log + '.waiting'):
            if os.path.exists(name):
                os.unlink(name)
        with open(os.path.join(folder, 'scenario.json'), 'w') as f:
            json.dump(scenario, f)
        args = dict(args, cli=cli, _ansible_check_mode=check_mode)
        with open(os.path.join(folder, 'args.json'), 'w') as f:
            json.dump({'ANSIBLE_MODULE_ARGS': args}, f)
        path = os.path.join(collections, 'ansible_collections', 'quorwin', 'switches', 'plugins', 'modules',
                            module + '.py')
        environ = dict(os.environ, PYTHONPATH=collections, FAKE_SCENARIO=os.path.join(folder, 'scenario.json'),
                       FAKE_LOG=log)
        proc = subprocess.Popen([sys.executable, path, os.path.join(folder, 'args.json')], env=environ,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if stop_when_waiting:
            # As Ansible's worker would be stopped: SIGTERM to the module
            # once its command waits in the middle of its work.
            for _ in range(200):
                if os.path.exists(log + '.waiting') or proc.poll() is not None:
                    break
                time.sleep(0.05)
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        try:
            out, err = proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
        self.stderr = err.decode('utf-8', 'replace')
        try:
            self.result = json.loads(out.decode('utf-8').strip().splitlines()[-1])
        except (ValueError, IndexError):
            self.result = {'unparsed': out.decode('utf-8', 'replace'), 'stderr': self.stderr}
        self.argv = []
        if os.path.exists(log):
            with open(log) as f:
                self.argv = [json.loads(line) for line in f]

    def commands(self):
        return [a[0] for a in self.argv]

    def __repr__(self):
        return json.dumps({'result': self.result, 'argv': self.argv})[:1500]


def main():
    collections = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix='quorwin-modules.')
    try:
        cli = os.path.join(folder, 'quorwin-cli')
        with open(cli, 'w') as f:
            f.write(FAKE_CLI)
        os.chmod(cli, 0o755)

        def run(module, args, scenario=None, **kw):
            scenario = dict({'switches': [A, B, LOADER], 'requests': {}, 'upgrade': []}, **(scenario or {}))
            return Run(collections, folder, module, args, scenario, **kw)

        # One switch named twice (by MAC and by IP, in two spellings): refused
        # after the discovery, before any request.
        twice = [('quorwin_password', dict(password='old', new_password='new'), [B['mac'], A['mac'], A['ip']]),
                 ('quorwin_dhcp_refresh', dict(password='pw'), ['02:51:57:00:07:01', '025157000701'])]
        for module, args, targets in twice:
            r = run(module, dict(args, targets=targets))
            check('%s refuses %s, one switch named twice, before any request' % (module, targets),
                  r.result.get('failed') and 'twice' in r.result.get('msg', '') and r.commands() == ['discover']
                  and r.result.get('error') == 'bad_input', r)

        # A new password with a line break: refused before anything runs.
        for new in ('new\npw', 'new\r'):
            r = run('quorwin_password', dict(targets=[A['mac']], password='old', new_password=new))
            check('quorwin_password refuses a new password holding a line break (%r), running nothing' % new,
                  r.result.get('failed') and 'line break' in r.result.get('msg', '') and r.argv == [], r)

        # The one-switch form of quorwin_switch names the kind of error, as
        # the list form does.
        cases = [
            ('not answering', dict(mac='02-51-57-00-07-09', system_name='x'), {}, 'no_answer'),
            ('refused', dict(mac=A['mac'], system_name='x'), {'requests': {A['mac']: 'refused'}}, 'refused'),
        ]
        for what, args, scenario, error in cases:
            one = run('quorwin_switch', dict(args, password='pw'), scenario)
            listed = dict((k, v) for k, v in args.items())
            batch = run('quorwin_switch', dict(password='pw', switches=[listed]), scenario)
            check('quorwin_switch with one switch %s: error %s as with switches' % (what, error),
                  one.result.get('failed') and one.result.get('error') == error
                  and (batch.result.get('error') == error
                       or (batch.result.get('results') or [{}])[0].get('error') == error), (one, batch))

        # The host's turn not had within lock_wait, and the port held by
        # another program: told apart, each in plain words.
        turns = [
            ({'error': 'busy', 'exit': 4, 'pid': 4242, 'message': 'another quorwin-cli of this host holds its turn'},
             ['lock_wait', 'process 4242']),
            ({'error': 'port_taken', 'exit': 4, 'port': 19840, 'message': 'UDP port 19840 is taken'},
             ['UDP port 19840', 'another program (not quorwin-cli']),
        ]
        for failure, words in turns:
            r = run('quorwin_info', {}, {'discover_fails': failure})
            check('quorwin_info when the discovery fails with %s: error and plain words' % failure['error'],
                  r.result.get('failed') and r.result.get('error') == failure['error'] and r.result.get('rc') == 4
                  and all(w in r.result.get('msg', '') for w in words), r)

        # Check mode predicts the command's refusal of a switch in its loader.
        for args in (dict(mac=LOADER['mac'], system_name='x'), dict(switches=[dict(mac=LOADER['mac'], location='y')])):
            r = run('quorwin_switch', dict(args, password='pw'), check_mode=True)
            entry = (r.result.get('results') or [r.result])[0]
            check('quorwin_switch in check mode refuses a switch in its loader (%s)' % ('list' if 'switches' in args
                                                                                        else 'one'),
                  r.result.get('failed') and 'loader mode' in r.result.get('msg', '')
                  and entry.get('error') == 'refused' and r.commands() == ['discover'], r)
        # The protocol version's middle part is hexadecimal: a flag with a
        # letter still leaves the versions the command line refuses on.
        for version, refused in (('1.00a.002', 'protocol version'), ('2.0ff.004', 'interface version'),
                                 ('2.0ab.003', None)):
            odd = dict(A, protocol_version=version)
            r = run('quorwin_switch', dict(mac=A['mac'], system_name='x', password='pw'),
                    scenario={'switches': [odd]}, check_mode=True)
            said = r.result.get('msg', '')
            check('quorwin_switch in check mode, protocol version %s: %s' % (version, refused or 'would change'),
                  (r.result.get('failed') and refused in said) if refused
                  else (not r.result.get('failed') and r.result.get('changed')), r)

        r = run('quorwin_switch', dict(mac=A['mac'], system_name='x', password='pw'), check_mode=True)
        check('quorwin_switch in check mode: a switch not in its loader would be changed',
              not r.result.get('failed') and r.result.get('changed') and r.commands() == ['discover'], r)

        # Interfaces and the upgrade's version rules reach the command line
        # of the commands that take them, and only those.
        r = run('quorwin_info', dict(interface=['eth1', 'eth2']))
        check('quorwin_info passes each interface', r.argv and r.argv[0][:1] == ['discover']
              and _pairs(r.argv[0], '--interface') == ['eth1', 'eth2'], r)
        r = run('quorwin_switch', dict(mac=A['mac'], system_name='x', password='pw', interface=['eth1']))
        check('quorwin_switch discovers on the interface; set does not take it',
              r.commands() == ['discover', 'set'] and _pairs(r.argv[0], '--interface') == ['eth1']
              and '--interface' not in r.argv[1], r)
        rows = [{'target': A['mac'], 'mac': A['mac'], 'result': 'ok', 'status': 'Upgrade successful'}]
        for args, wanted in ((dict(interface=['eth1', 'eth2'], allow_downgrade=True, reflash_same_version=True),
                              ['--interface', 'eth1', '--interface', 'eth2', '--allow-downgrade',
                               '--reflash-same-version']),
                             (dict(), [])):
            r = run('quorwin_firmware', dict(args, image='/dev/null', password='pw', targets=[A['mac']],
                                             target_version='2.0.1'), {'upgrade': rows})
            flags = [a for a in r.argv[0] if a in ('--interface', 'eth1', 'eth2', '--allow-downgrade',
                                                  '--reflash-same-version')] if r.argv else None
            check('quorwin_firmware %s' % (' '.join(wanted) or 'without them passes none'), flags == wanted, r)

        # Stopped by a signal while its command runs, a module still says
        # what was done.
        r = run('quorwin_password', dict(targets=[A['mac'], B['mac']], password='old', new_password='new'),
                {'requests': {B['mac']: 'hang'}}, stop_when_waiting=True)
        results = r.result.get('results') or []
        check('quorwin_password stopped during its second switch returns the first as changed',
              r.result.get('failed') and r.result.get('changed') is True and r.result.get('changed_macs') == [A['mac']]
              and len(results) == 2 and results[0].get('changed') is True
              and results[1].get('error') == 'interrupted' and r.result.get('error') == 'interrupted', r)
        r = run('quorwin_dhcp_refresh', dict(targets=[A['mac'], B['mac']], password='pw'),
                {'requests': {A['mac']: 'hang'}}, stop_when_waiting=True)
        results = r.result.get('results') or []
        check('quorwin_dhcp_refresh stopped during its first switch returns it interrupted, the second not sent',
              r.result.get('failed') and r.result.get('changed') is False and len(results) == 2
              and results[0].get('error') == 'interrupted' and results[1].get('changed') is False
              and 'not sent' in results[1].get('msg', '')
              and r.commands() == ['discover', 'dhcp-refresh'], r)
        r = run('quorwin_switch', dict(password='pw', switches=[dict(mac=A['mac'], system_name='x'),
                                                                 dict(mac=B['mac'], system_name='y')]),
                {'requests': {B['mac']: 'hang'}}, stop_when_waiting=True)
        results = r.result.get('results') or []
        check('quorwin_switch stopped during its second switch returns the first as changed',
              r.result.get('failed') and r.result.get('changed') is True and len(results) == 2
              and results[0].get('changed') is True and results[1].get('error') == 'interrupted', r)
        rows = [{'target': A['mac'], 'mac': A['mac'], 'result': 'ok', 'status': 'Upgrade successful'},
                {'target': B['mac'], 'mac': B['mac'], 'result': 'not confirmed', 'status': 'not confirmed'}]
        r = run('quorwin_firmware', dict(image='/dev/null', password='pw', targets=[A['mac'], B['mac']]),
                {'upgrade': rows, 'upgrade_hangs': True}, stop_when_waiting=True)
        check('quorwin_firmware stopped returns the summary its command printed when interrupted',
              r.result.get('failed') and r.result.get('changed') is True and r.result.get('upgraded') == [A['mac']]
              and r.result.get('switches') == rows and r.result.get('error') == 'interrupted', r)
    finally:
        shutil.rmtree(folder)
    return 1 if failures else 0


def _pairs(argv, flag):
    return [argv[i + 1] for i, a in enumerate(argv[:-1]) if a == flag]


if __name__ == '__main__':
    sys.exit(main())
