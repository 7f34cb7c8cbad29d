#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSES/GPL-3.0-or-later.txt or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: quorwin_info
short_description: Discover the switches a host reaches
version_added: 1.0.0
description:
  - Runs C(quorwin-cli discover --json) on the managed host and returns every switch that answered, as the list
    I(switches) and as the dict I(by_mac) keyed by MAC address.
  - The switches are results of the task, not facts of the managed host; register them.
  - Each switch is given in the terms of M(quorwin.switches.quorwin_switch) - I(dhcp) is a boolean, and MAC
    addresses are in one spelling, C(02-51-57-00-01-01), which every module of the collection takes.
  - Optionally keeps only the switches of one product or with given MAC addresses.
  - Reads only; sends nothing but the discovery broadcast. No switch answering is an empty list and a warning.
author:
  - Quorwin Discovery developers (@quorwin)
options:
  product:
    description:
      - Keep only the switches of this product, as listed (exact name, for example C(QS-2400)).
    type: str
  mac:
    description:
      - Keep only the switches with these MAC addresses.
      - Any spelling C(quorwin-cli) takes, C(00:11:22:33:44:55), C(00-11-22-33-44-55) or C(001122334455), any case.
    type: list
    elements: str
  interface:
    description:
      - Discover on these interfaces of the managed host alone (C(--interface NAME), once per name); only
        answers that arrive on them count.
      - When not given, the discovery leaves on every interface that can broadcast.
    type: list
    elements: str
extends_documentation_fragment:
  - quorwin.switches.quorwin
attributes:
  check_mode:
    support: full
    description: The module only reads.
  diff_mode:
    support: none
    description: Nothing changes.
'''

EXAMPLES = r'''
- name: Every switch the jump host reaches
  quorwin.switches.quorwin_info:
  register: found

- name: The switches that run their loader and need a firmware
  ansible.builtin.debug:
    msg: "{{ found.switches | selectattr('loader') | map(attribute='mac') | list }}"

- name: The firmware of one switch (quote MAC addresses in YAML)
  ansible.builtin.debug:
    msg: "{{ found.by_mac['02-51-57-00-01-01'].firmware }}"

- name: Only the QS-2400 switches, with a shorter discovery
  quorwin.switches.quorwin_info:
    product: QS-2400
    discovery_timeout: 1000
  register: qs2400

# The file the inventory plugin quorwin.switches.quorwin reads: one per jump
# host, fetched to the controller.
- name: Keep what the site has on the jump host
  ansible.builtin.copy:
    dest: /var/lib/quorwin/switches.json
    content: "{{ found.switches | to_nice_json }}"
    mode: '0644'
'''

RETURN = r'''
switches:
  description:
    - Every switch that answered (and passed the filters), sorted by IP address, then MAC address.
    - Texts from switches are Latin-1 bytes shown as UTF-8; control characters appear as C(\u00XX).
  returned: always
  type: list
  elements: dict
  contains:
    mac:
      description: MAC address, upper case, with dashes.
      type: str
      sample: 02-51-57-00-01-01
    ip:
      description: IP address.
      type: str
      sample: 10.77.0.11
    mask:
      description: Subnet mask.
      type: str
      sample: 255.255.255.0
    gateway:
      description: Gateway.
      type: str
      sample: 10.77.0.1
    dhcp:
      description: Whether the switch takes its addresses from a DHCP server; null for a switch that does not
        report it.
      type: bool
      sample: false
    product:
      description: Product name.
      type: str
      sample: QS-2400
    system_name:
      description: System name.
      type: str
      sample: core-1
    location:
      description: Location.
      type: str
      sample: rack 3
    firmware:
      description: Firmware version.
      type: str
      sample: 1.2.0
    protocol_version:
      description: Protocol version as the window shows it.
      type: str
      sample: 2.001.002
    loader:
      description: Whether the switch runs its loader (it needs a firmware upgrade).
      type: bool
      sample: false
    interface:
      description: The network interfaces of the jump host the switch answered on (a switch heard on two is
        listed once, with both).
      type: list
      elements: str
      sample: [eth0]
by_mac:
  description: The same switches, keyed by their MAC address in the spelling of I(switches[].mac).
  returned: always
  type: dict
  sample:
    02-51-57-00-01-01:
      mac: 02-51-57-00-01-01
      ip: 10.77.0.11
      mask: 255.255.255.0
      gateway: 10.77.0.1
      dhcp: false
      product: QS-2400
      system_name: core-1
      location: rack 3
      firmware: 1.2.0
      protocol_version: 2.001.002
      loader: false
error:
  description:
    - The kind of error when C(quorwin-cli) failed, as C(quorwin-cli --json) names it - C(bad_input),
      C(port_taken), C(local) or C(interrupted).
  returned: on failure, when quorwin-cli gave one
  type: str
  sample: port_taken
rc:
  description: The exit status of C(quorwin-cli).
  returned: when quorwin-cli failed
  type: int
  sample: 4
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quorwin.switches.plugins.module_utils.quorwin_cli import (
    common_argument_spec, discovered, interface_argument_spec)


def main():
    argument_spec = common_argument_spec()
    argument_spec.update(
        product=dict(type='str'),
        mac=dict(type='list', elements='str'),
    )
    argument_spec.update(interface_argument_spec())
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)

    switches = discovered(module)
    module.exit_json(changed=False, switches=switches, by_mac=dict((s['mac'], s) for s in switches))


if __name__ == '__main__':
    main()
