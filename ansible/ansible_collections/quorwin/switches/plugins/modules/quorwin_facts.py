#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSES/GPL-3.0-or-later.txt or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: quorwin_facts
short_description: Discover the switches a host reaches and return them as facts
version_added: 1.0.0
deprecated:
  removed_in: 2.0.0
  why: The switches are not facts of the host that discovers them; quorwin_info returns them as results.
  alternative: Use M(quorwin.switches.quorwin_info) and register its result.
description:
  - Runs C(quorwin-cli discover --json) on the managed host and returns every switch that answered as the fact
    C(quorwin_switches), with the fields the command lists.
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
- name: List every switch each site's jump host reaches
  quorwin.switches.quorwin_facts:

- name: Only the QS-2400 switches, with a shorter discovery
  quorwin.switches.quorwin_facts:
    product: QS-2400
    discovery_timeout: 1000

- name: The switches that run their loader and need a firmware
  ansible.builtin.debug:
    msg: "{{ quorwin_switches | selectattr('loader') | map(attribute='mac') | list }}"

- name: One switch by its MAC address (quote MAC addresses in YAML)
  quorwin.switches.quorwin_facts:
    mac: '00:11:22:33:44:55'

# A play that inventories every site: one jump host per site in the group
# switch_sites, the sites discovered side by side (forks), each jump host
# running one quorwin module at a time.
- name: Every switch of every site
  hosts: switch_sites
  gather_facts: false
  tasks:
    - name: Discover the site's switches
      quorwin.switches.quorwin_facts:

    - name: What each site has
      ansible.builtin.debug:
        msg: "{{ inventory_hostname }}: {{ quorwin_switches | map(attribute='system_name') | list }}"
'''

RETURN = r'''
ansible_facts:
  description: The facts set.
  returned: always
  type: complex
  contains:
    quorwin_switches:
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
          description: C(Enable), C(Disable), or empty for a switch that does not report it.
          type: str
          sample: Disable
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
error:
  description:
    - The kind of error when C(quorwin-cli) failed, as C(quorwin-cli --json) names it - C(refused) (the switch
      refused the request), C(bad_input), C(no_answer), C(port_taken), C(local) or C(interrupted).
  returned: on failure, when quorwin-cli gave one
  type: str
  sample: refused
rc:
  description: The exit status of C(quorwin-cli).
  returned: when quorwin-cli failed
  type: int
  sample: 1
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quorwin.switches.plugins.module_utils.quorwin_cli import (
    common_argument_spec, discovered)


def main():
    argument_spec = common_argument_spec()
    argument_spec.update(
        product=dict(type='str'),
        mac=dict(type='list', elements='str'),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)

    switches = discovered(module, convert=dict)
    module.exit_json(changed=False, ansible_facts=dict(quorwin_switches=switches))


if __name__ == '__main__':
    main()
