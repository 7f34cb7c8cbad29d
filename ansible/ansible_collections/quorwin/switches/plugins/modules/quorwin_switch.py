#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSES/GPL-3.0-or-later.txt or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: quorwin_switch
short_description: Set the names, addresses and DHCP mode of switches
version_added: 1.0.0
description:
  - Brings one switch, named by its MAC address, to the given system name, location, IP address, subnet mask,
    gateway and DHCP mode. Options left out keep the switch's present values.
  - Or, with I(switches), each switch of a list, after one discovery for all of them (a loop over the single
    switch options would discover once per switch).
  - Discovers the switch first and compares with what it reports; only when something differs does it send one
    C(quorwin-cli set) with the fields that differ. Otherwise nothing is sent and the task is not changed.
  - With I(switches), every switch is compared before any is set; one that fails does not stop the others, and
    the task fails afterwards, naming each switch that failed. I(results) says what became of each.
  - The password is sent only with a change, so a wrong password goes unnoticed while the switch already is as
    wanted.
author:
  - Quorwin Discovery developers (@quorwin)
options:
  mac:
    description:
      - MAC address of the switch, as C(00:11:22:33:44:55), C(00-11-22-33-44-55) or C(001122334455), any case.
      - Exactly one of I(mac) and I(switches) is needed.
    type: str
  switches:
    description:
      - Several switches, each with its MAC address and the values it should have, instead of I(mac) and the
        options of one switch (which cannot go with it).
      - I(password) and I(reply_timeout) apply to each.
    type: list
    elements: dict
    suboptions:
      mac:
        description: MAC address of the switch, in any spelling I(mac) takes.
        type: str
        required: true
      system_name:
        description: As I(system_name).
        type: str
      location:
        description: As I(location).
        type: str
      ip:
        description: As I(ip).
        type: str
      mask:
        description: As I(mask).
        type: str
      gateway:
        description: As I(gateway).
        type: str
      dhcp:
        description: As I(dhcp).
        type: bool
  password:
    description:
      - The switch's password, which the request carries (1 to 20 characters).
      - Handed to C(quorwin-cli) through its environment, never on its command line; never logged or returned.
    type: str
    required: true
  system_name:
    description:
      - The system name, 0 to 20 characters.
    type: str
  location:
    description:
      - The location, 0 to 20 characters.
    type: str
  ip:
    description:
      - The IP address. Needs DHCP off (C(dhcp=false), or the switch has it off already).
    type: str
  mask:
    description:
      - The subnet mask. Needs DHCP off.
    type: str
  gateway:
    description:
      - The gateway, in the subnet of the IP address. Needs DHCP off.
    type: str
  dhcp:
    description:
      - C(true) has the switch take its addresses from a DHCP server; C(false) turns that off.
      - With C(true), I(ip), I(mask) and I(gateway) cannot be given.
    type: bool
  interface:
    description:
      - Discover on these interfaces of the managed host alone (C(--interface NAME), once per name) to find the switches; only answers
        that arrive on them count.
      - When not given, the discovery leaves on every interface that can broadcast.
    type: list
    elements: str
  reply_timeout:
    description:
      - How long to wait for the switch's answer to the set, in milliseconds (C(--reply-timeout)).
      - When not given, the command's own default of 3000 ms applies.
    type: int
extends_documentation_fragment:
  - quorwin.switches.quorwin
attributes:
  check_mode:
    support: full
    description: Discovers and compares, sends no set, and returns what would change (per switch with
      I(switches)).
  diff_mode:
    support: full
    description: Before and after of the options given; with I(switches), one diff per switch.
notes:
  - The switch's own checks apply, with its texts, for example C(Password error!) for a wrong password, and fail
    the task.
  - A switch that runs its loader cannot be set (C(The device is in loader mode, it can't be set. It needs
    firmware upgrade)).
'''

EXAMPLES = r'''
- name: Name the core switch and say where it is
  quorwin.switches.quorwin_switch:
    mac: '00:11:22:33:44:55'
    password: "{{ vault_switch_password }}"
    system_name: core-1
    location: rack 3

- name: A fixed address instead of DHCP
  quorwin.switches.quorwin_switch:
    mac: '00-11-22-33-44-56'
    password: "{{ vault_switch_password }}"
    dhcp: false
    ip: 10.20.0.31
    mask: 255.255.255.0
    gateway: 10.20.0.1

- name: Every switch of a site from a list kept in the inventory, with one discovery
  quorwin.switches.quorwin_switch:
    password: "{{ vault_switch_password }}"
    switches:
      - mac: '00-11-22-33-44-55'
        system_name: core-1
        location: rack 3
      - mac: '00-11-22-33-44-56'
        system_name: access-1
        dhcp: true
'''

RETURN = r'''
switch:
  description:
    - The switch as it reports itself, with the fields of M(quorwin.switches.quorwin_info) as C(quorwin-cli
      discover --json) spells them (I(dhcp) is C(Enable), C(Disable) or empty); after a change, as its answer to
      the set reports it.
  returned: without switches
  type: dict
  sample:
    mac: '02-51-57-00-01-01'
    ip: 10.77.0.11
    mask: 255.255.255.0
    gateway: 10.77.0.1
    dhcp: Disable
    product: QS-2400
    system_name: core-1
    location: rack 3
    firmware: 1.2.0
    protocol_version: 2.001.002
    loader: false
changes:
  description: The options that differed, with the values wanted (in check mode, what would be sent).
  returned: without switches
  type: dict
  sample:
    system_name: core-1
answer:
  description: The switch's answer to the set.
  returned: when a set was sent
  type: str
  sample: Set Succesful
results:
  description: With I(switches), one entry per switch, in the order given, with I(mac), I(changed), I(switch),
    I(changes), and I(answer) or I(msg) as above (I(switch), I(changes) and I(answer) without it).
  returned: with switches
  type: list
  elements: dict
  sample:
    - mac: 02-51-57-00-01-01
      changed: true
      changes:
        system_name: core-1
      answer: Set Succesful
      switch:
        mac: 02-51-57-00-01-01
        system_name: core-1
error:
  description:
    - The kind of error when C(quorwin-cli) failed, as C(quorwin-cli --json) names it - C(refused) (the switch
      refused the request; in check mode, a switch the command would refuse, one in its loader), C(bad_input),
      C(no_answer) (the switch did not answer the discovery), C(port_taken) (another program holds the port),
      C(busy) (another C(quorwin-cli) of the host kept its turn for the whole I(lock_wait)), C(local) or
      C(interrupted) (the module was stopped; I(results) says what was done).
    - With I(switches), each failed entry of I(results) has its own.
  returned: on failure, when quorwin-cli gave one
  type: str
  sample: refused
rc:
  description: The exit status of C(quorwin-cli).
  returned: when quorwin-cli failed
  type: int
  sample: 1
'''

import ipaddress

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_text
from ansible_collections.quorwin.switches.plugins.module_utils.quorwin_cli import (
    QuorwinCli, bad_mac_message, common_argument_spec, dhcp_of, error_of, exit_each, in_module_words,
    interface_argument_spec, message_of, normalize_mac, reply_timeout_args, setting_refusal)

# The options this module compares, and the quorwin-cli option of each.
FIELDS = (
    ('system_name', '--name'),
    ('location', '--location'),
    ('ip', '--ip'),
    ('mask', '--mask'),
    ('gateway', '--gateway'),
    ('dhcp', '--dhcp'),
)
ADDRESSES = ('ip', 'mask', 'gateway')


def reported(switch):
    """What the switch reports, in the terms of this module's options."""
    state = dict((name, switch.get(name)) for name, flag in FIELDS if name != 'dhcp')
    state['dhcp'] = dhcp_of(switch)
    return state


def canonical_ipv4(text):
    try:
        return str(ipaddress.IPv4Address(to_text(text).strip()))
    except ValueError:
        return None


def set_arguments(mac, changes):
    args = ['--json']
    for name, flag in FIELDS:
        if name not in changes:
            continue
        value = changes[name]
        if name == 'dhcp':
            value = 'on' if value else 'off'
        args += [flag, value]
    return args + ['--', mac]


def wanted_of(module, entry, where):
    """The values an entry asks for, checked and in the switch's spelling;
    `where` prefixes the messages (the entry's place in switches)."""
    mac = normalize_mac(entry['mac'])
    if mac is None:
        module.fail_json(msg=bad_mac_message(where + 'mac', entry['mac']))
    wanted = dict((name, entry[name]) for name, flag in FIELDS if entry.get(name) is not None)
    for name in ADDRESSES:
        if name in wanted:
            address = canonical_ipv4(wanted[name])
            if address is None:
                module.fail_json(msg="%s%s: '%s' is not an IPv4 address" % (where, name, wanted[name]))
            wanted[name] = address
    if wanted.get('dhcp') is True and any(name in wanted for name in ADDRESSES):
        module.fail_json(msg='%sip, mask and gateway cannot go with dhcp: true '
                             '(a switch with DHCP on takes its addresses from the DHCP server)' % where)
    return mac, wanted


def plan(module, mac, wanted, current, where):
    """What differs between the values wanted and the switch as it reports
    itself; a change of addresses to a switch that keeps DHCP on fails."""
    before = reported(current)
    changes = dict((name, value) for name, value in wanted.items() if before[name] != value)
    dhcp_after = wanted.get('dhcp', before['dhcp'])
    if dhcp_after and any(name in changes for name in ADDRESSES):
        module.fail_json(msg='%s%s has DHCP on: its addresses come from the DHCP server; '
                             'add dhcp: false to set ip, mask or gateway' % (where, mac))
    return changes, dict((name, before[name]) for name in wanted)


def apply(module, cli, mac, wanted, current, changes, diff_before, so_far=None):
    """Sends the set of one switch when it needs one (and not in check
    mode); returns its result, with `failed` and `failure` (msg, error, and
    the command's rc and stderr when it ran) when the set failed or, in
    check mode, would be refused as quorwin-cli refuses it. `so_far(result)`
    is what the task returns when it is stopped during the set."""
    result = dict(changed=bool(changes), changes=changes, switch=current)
    after = dict(diff_before)
    after.update(changes)
    if changes and module.check_mode:
        refusal = setting_refusal(current)
        if refusal is not None:
            result.update(failed=True, changed=False,
                          failure=dict(msg='quorwin-cli: %s: %s' % (mac, refusal), error='refused'))
            return result
    if changes and not module.check_mode:
        def stopped(rc, out, err):
            error = error_of(err)
            result.update(changed=False, failed=True, rc=rc, error=error and error.get('error') or 'interrupted')
            return so_far(result) if so_far else dict(changes=changes, switch=current)
        argv, rc, out, err = cli.run('set', reply_timeout_args(module.params) + set_arguments(mac, changes),
                                     password=module.params['password'], so_far=stopped)
        if rc != 0:
            error = error_of(err)
            result.update(failed=True, changed=False,
                          failure=dict(msg=in_module_words(message_of(err)), error=error and error.get('error'),
                                       rc=rc, stderr=err, cmd=argv))
            return result
        answer = cli.json_of(argv, rc, out, err)
        now = answer.get('switch', current) if isinstance(answer, dict) else current
        result['switch'] = now
        result['answer'] = answer.get('answer') if isinstance(answer, dict) else None
        state = reported(now)
        after = dict((name, state[name]) for name in wanted)
    if module._diff:
        result['diff'] = dict(before=diff_before, after=after)
    return result


def main():
    entry_spec = dict((name, dict(type='bool' if name == 'dhcp' else 'str')) for name, flag in FIELDS)
    entry_spec['mac'] = dict(type='str', required=True)
    argument_spec = common_argument_spec()
    argument_spec.update(
        mac=dict(type='str'),
        switches=dict(type='list', elements='dict', options=entry_spec),
        password=dict(type='str', required=True, no_log=True),
        system_name=dict(type='str'),
        location=dict(type='str'),
        ip=dict(type='str'),
        mask=dict(type='str'),
        gateway=dict(type='str'),
        dhcp=dict(type='bool'),
        reply_timeout=dict(type='int'),
    )
    argument_spec.update(interface_argument_spec())
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True,
                           required_one_of=[('mac', 'switches')],
                           mutually_exclusive=[('switches', name) for name in ['mac'] + [n for n, f in FIELDS]])
    params = module.params
    cli = QuorwinCli(module)

    if params['switches'] is None:
        mac, wanted = wanted_of(module, params, '')
        found = [s for s in cli.discover() if s.get('mac') == mac]
        if not found:
            module.fail_json(msg='%s did not answer the discovery: check that this host reaches it '
                                 '(or wait longer with discovery_timeout)' % mac, error='no_answer')
        changes, diff_before = plan(module, mac, wanted, found[0], '')
        result = apply(module, cli, mac, wanted, found[0], changes, diff_before)
        if result.pop('failed', False):
            failure = result.pop('failure')
            module.fail_json(changes=changes, switch=found[0], **failure)
        module.exit_json(**result)

    entries = []
    for i, entry in enumerate(params['switches']):
        where = 'switches[%d]: ' % i
        mac, wanted = wanted_of(module, entry, where)
        if mac in [e[0] for e in entries]:
            module.fail_json(msg='%s%s is given twice' % (where, mac))
        entries.append((mac, wanted, where))
    found = cli.discover_targets([e[0] for e in entries], option='switches')
    planned = [(mac, wanted) + plan(module, mac, wanted, current, where) + (current,)
               for (mac, wanted, where), current in zip(entries, found)]
    results, diffs = [], []

    def so_far(one, at):
        one.update(mac=at, msg='interrupted')
        left = [dict(mac=later[0], changed=False, msg='not sent: the module was stopped before it')
                for later in planned[len(results) + 1:]]
        done = results + [one] + left
        return dict(changed=any(r['changed'] for r in done), results=done)

    for mac, wanted, changes, diff_before, current in planned:
        one = apply(module, cli, mac, wanted, current, changes, diff_before,
                    so_far=lambda one, at=mac: so_far(one, at))
        one['mac'] = mac
        if one.pop('failed', False):
            failure = one.pop('failure')
            one.update(msg=failure['msg'], error=failure['error'], failed=True)
            if 'rc' in failure:
                one['rc'] = failure['rc']
        diff = one.pop('diff', None)
        if diff is not None:
            diff.update(before_header=mac, after_header=mac)
            diffs.append(diff)
        results.append(one)
    result = dict(changed=any(r['changed'] for r in results))
    if module._diff:
        result['diff'] = diffs
    exit_each(module, results, **result)


if __name__ == '__main__':
    main()
