#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSES/GPL-3.0-or-later.txt or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: quorwin_dhcp_refresh
short_description: Have switches ask their DHCP server for an address again
version_added: 1.0.0
description:
  - Has each switch in I(targets) ask its DHCP server for an address again, one C(quorwin-cli dhcp-refresh) per
    switch, after one discovery that finds them all.
  - The request is sent at every run. The task is changed when a switch came back with another IP address,
    subnet mask or gateway than it had; a switch that the DHCP server gives the same address again is not
    changed, so a second run normally changes nothing.
  - A switch that refuses (a wrong I(password), no DHCP server answering it) does not stop the others; the task
    fails afterwards, naming each switch that failed.
  - A switch named twice in I(targets) (by MAC address and by IP address, for example) fails the task before any
    request.
author:
  - Quorwin Discovery developers (@quorwin)
options:
  targets:
    description:
      - The switches, each by MAC address (any spelling, C(00:11:22:33:44:55), C(00-11-22-33-44-55),
        C(001122334455)) or IP address.
    type: list
    elements: str
    required: true
  password:
    description:
      - The switches' password, which the request carries (1 to 20 characters).
      - Handed to C(quorwin-cli) through its environment, never on its command line; never logged or returned.
    type: str
    required: true
  reply_timeout:
    description:
      - How long to wait for each switch's answer, in milliseconds (C(--reply-timeout)).
      - When not given, the command's own default of 3000 ms applies.
    type: int
extends_documentation_fragment:
  - quorwin.switches.quorwin
attributes:
  check_mode:
    support: partial
    description: Discovers the switches and sends nothing. Which address a DHCP server would give cannot be known
      beforehand, so check mode reports no change.
  diff_mode:
    support: none
    description: The per-switch results hold each switch before and after.
notes:
  - The switch's own checks apply, with its texts, for example C(DHCP refresh failure) and C(Password error!).
'''

EXAMPLES = r'''
- name: The access switches take their addresses again after the DHCP server moved
  quorwin.switches.quorwin_dhcp_refresh:
    targets:
      - '00:11:22:33:44:56'
      - '00:11:22:33:44:57'
    password: "{{ vault_switch_password }}"
  register: refreshed

- name: Where they are now
  ansible.builtin.debug:
    msg: "{{ refreshed.results | map(attribute='switch.ip') | list }}"
'''

RETURN = r'''
results:
  description: One entry per switch, in the order of I(targets).
  returned: always
  type: list
  elements: dict
  contains:
    target:
      description: The switch as named in I(targets).
      type: str
      sample: 10.77.0.22
    mac:
      description: Its MAC address, C(02-51-57-00-01-01).
      type: str
      sample: 02-51-57-00-01-02
    changed:
      description: Whether the switch came back with another IP address, mask or gateway.
      type: bool
      sample: true
    before:
      description: The switch as it reported itself before the refresh, with the fields of
        M(quorwin.switches.quorwin_info) as C(quorwin-cli) lists them.
      type: dict
    switch:
      description: The switch as it reported itself after the refresh.
      returned: when the refresh was taken
      type: dict
    answer:
      description: The switch's answer.
      returned: when the refresh was taken
      type: str
      sample: DHCP refresh successful
    msg:
      description: Why the refresh failed; or, when the module was stopped before it, that it was not sent.
      returned: when it failed or was not sent
      type: str
    error:
      description: The kind of error, as C(quorwin-cli --json) names it (C(refused), C(no_answer), ...).
      returned: when it failed
      type: str
      sample: refused
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quorwin.switches.plugins.module_utils.quorwin_cli import (
    QuorwinCli, common_argument_spec, exit_each, reply_timeout_args, send_to_each)

ADDRESSES = ('ip', 'mask', 'gateway')


def moved(before, after):
    return any(before.get(name) != after.get(name) for name in ADDRESSES)


def main():
    argument_spec = common_argument_spec()
    argument_spec.update(
        targets=dict(type='list', elements='str', required=True),
        password=dict(type='str', required=True, no_log=True),
        reply_timeout=dict(type='int'),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    params = module.params
    cli = QuorwinCli(module)
    found = cli.discover_targets(params['targets'])

    def refresh(mac, so_far):
        return cli.run('dhcp-refresh', reply_timeout_args(params) + ['--json', '--', mac], password=params['password'],
                       so_far=so_far)

    def summary(results):
        for result, before in zip(results, found):
            result['before'] = before
        return {}

    results = send_to_each(module, cli, params['targets'], found, refresh, changed_of=moved, summary=summary)
    summary(results)
    exit_each(module, results, changed=any(r['changed'] for r in results))


if __name__ == '__main__':
    main()
