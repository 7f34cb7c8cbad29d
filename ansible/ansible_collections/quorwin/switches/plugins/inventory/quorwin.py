# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSES/GPL-3.0-or-later.txt or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
name: quorwin
short_description: The switches the jump hosts discovered, from the files they wrote
version_added: 1.0.0
description:
  - Reads the JSON files that C(quorwin-cli discover --json) or M(quorwin.switches.quorwin_info) (its I(switches))
    wrote on each jump host and that a playbook fetched to the controller with M(ansible.builtin.fetch), and makes
    one inventory host per switch.
  - The files are found in I(directory) as M(ansible.builtin.fetch) lays them out without C(flat) - one folder per
    jump host, named after it, holding the file under its path on that host. Every file under a jump host's
    folder whose name ends in I(suffix) is read.
  - Each switch gets the fields of M(quorwin.switches.quorwin_info) as host variables (C(mac), C(ip), C(mask),
    C(gateway), C(dhcp) as a boolean, C(product), C(system_name), C(location), C(firmware),
    C(protocol_version), C(loader)); C(run_mode), C(loader) when the switch runs its loader (it needs a
    firmware) and C(firmware) otherwise, a text that I(keyed_groups) takes (a boolean it does not); and
    C(quorwin_jump_host), the jump host that reaches it (to C(delegate_to)); C(quorwin_jump_hosts) lists every
    jump host that found it.
  - The inventory file's name must end in C(quorwin.yml) or C(quorwin.yaml).
author:
  - Quorwin Discovery developers (@quorwin)
options:
  plugin:
    description: The name of this plugin; it makes the file an inventory of this plugin.
    type: str
    required: true
    choices: [quorwin.switches.quorwin]
  directory:
    description:
      - The folder that holds one folder per jump host, as M(ansible.builtin.fetch) fills it.
      - A relative path is taken from the folder of the inventory file.
    type: path
    required: true
  suffix:
    description: The end of the names of the files to read.
    type: str
    default: .json
  hostname:
    description:
      - What names each switch in the inventory - its C(mac) address (C(02-51-57-00-01-01)), its C(ip) address, or
        its C(system_name) (a switch without one is named by its MAC address).
    type: str
    choices: [mac, ip, system_name]
    default: mac
extends_documentation_fragment:
  - constructed
'''

EXAMPLES = r'''
# site.quorwin.yml
plugin: quorwin.switches.quorwin
directory: discovered
# Groups product_QS_2400, firmware_2_0_1, mode_loader...
keyed_groups:
  - key: product
    prefix: product
  - key: firmware
    prefix: firmware
  - key: run_mode
    prefix: mode
  - key: quorwin_jump_host
    prefix: via
groups:
  needs_firmware: loader
  on_dhcp: dhcp
compose:
  # The site, from the jump host's name (jump-hq.example.net: hq)
  site: quorwin_jump_host.split('.')[0] | regex_replace('^jump-', '')
'''

import json
import os

from ansible.errors import AnsibleParserError
from ansible.module_utils.common.text.converters import to_native, to_text
from ansible.plugins.inventory import BaseInventoryPlugin, Constructable
from ansible_collections.quorwin.switches.plugins.module_utils.quorwin_cli import switch_info


class InventoryModule(BaseInventoryPlugin, Constructable):

    NAME = 'quorwin.switches.quorwin'

    def verify_file(self, path):
        return super(InventoryModule, self).verify_file(path) and path.endswith(('quorwin.yml', 'quorwin.yaml'))

    def parse(self, inventory, loader, path, cache=True):
        super(InventoryModule, self).parse(inventory, loader, path, cache)
        self._read_config_data(path)
        directory = self.get_option('directory')
        if not os.path.isabs(directory):
            directory = os.path.join(os.path.dirname(path), directory)
        if not os.path.isdir(directory):
            raise AnsibleParserError('directory: %s is no folder (fetch the jump hosts\' files into it)' % directory)

        found = {}  # MAC address: (switch, [jump hosts])
        for jump_host in sorted(os.listdir(directory)):
            top = os.path.join(directory, jump_host)
            if not os.path.isdir(top):
                continue
            for switch in self._switches_under(top):
                if switch['mac'] in found:
                    found[switch['mac']][1].append(jump_host)
                else:
                    found[switch['mac']] = (switch, [jump_host])

        strict = self.get_option('strict')
        for mac in sorted(found):
            switch, jump_hosts = found[mac]
            name = self._name_of(switch)
            self.inventory.add_host(name)
            for key, value in sorted(switch.items()):
                self.inventory.set_variable(name, key, value)
            self.inventory.set_variable(name, 'run_mode', 'loader' if switch.get('loader') else 'firmware')
            self.inventory.set_variable(name, 'quorwin_jump_host', jump_hosts[0])
            self.inventory.set_variable(name, 'quorwin_jump_hosts', jump_hosts)
            hostvars = self.inventory.get_host(name).get_vars()
            self._set_composite_vars(self.get_option('compose'), hostvars, name, strict=strict)
            self._add_host_to_composed_groups(self.get_option('groups'), hostvars, name, strict=strict)
            self._add_host_to_keyed_groups(self.get_option('keyed_groups'), hostvars, name, strict=strict)

    def _switches_under(self, top):
        """The switches of every file under one jump host's folder, in the
        terms of quorwin_info."""
        suffix = self.get_option('suffix')
        for folder, folders, files in sorted(os.walk(top)):
            folders.sort()
            for file_name in sorted(files):
                if not file_name.endswith(suffix):
                    continue
                path = os.path.join(folder, file_name)
                try:
                    with open(path, 'rb') as f:
                        switches = json.loads(to_text(f.read(), errors='surrogate_or_strict'))
                except (IOError, OSError, ValueError) as e:
                    raise AnsibleParserError('%s: %s' % (path, to_native(e)))
                if not isinstance(switches, list) or not all(isinstance(s, dict) and s.get('mac') for s in switches):
                    raise AnsibleParserError('%s: not a list of switches as quorwin-cli discover --json or '
                                             'quorwin_info write it' % path)
                for switch in switches:
                    yield switch_info(switch)

    def _name_of(self, switch):
        hostname = self.get_option('hostname')
        return switch.get(hostname) or switch['mac']
