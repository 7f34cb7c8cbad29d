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
    C(protocol_version), C(loader), C(interface)); C(run_mode), C(loader) when the switch runs its loader (it
    needs a firmware) and C(firmware) otherwise, a text that I(keyed_groups) takes (a boolean it does not); and
    C(quorwin_jump_host), the jump host that reaches it (to C(delegate_to)); C(quorwin_jump_hosts) lists every
    jump host that found it.
  - Any other key of a file is left out. Every value read from the files is marked unsafe - any host that answers
    a discovery chooses its texts, so a template in them (C({{ lookup(...) }})) is never rendered, only shown.
  - Two switches that would get the same name (the same private address at two sites, two new switches on the
    factory address, equal system names), and a switch whose name a host of the inventory already has, are each
    named C(NAME_MAC), with a warning; none is dropped. Hosts of inventory sources given before this one count;
    list this source last. A system name that is no host name (letters, digits, C(.), C(_), C(-)) is not used;
    such a switch is named by its MAC address.
  - A file that is empty, is no JSON, or is not a list of switches each with a MAC address fails this inventory
    source, naming each such file, and so does a I(directory) without any file ending in I(suffix); no switch of
    the source is added then. Ansible warns and goes on without the source unless C(any_unparsed_is_failed) is
    set in C(ansible.cfg) (C([inventory])), which makes it stop.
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
      - A relative path is taken from the folder of the inventory file, wherever Ansible is run from.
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

import ipaddress
import json
import os
import re

from ansible.errors import AnsibleParserError
from ansible.module_utils.common.text.converters import to_native, to_text
from ansible.plugins.inventory import BaseInventoryPlugin, Constructable
from ansible.utils.display import Display
from ansible.utils.unsafe_proxy import wrap_var
from ansible_collections.quorwin.switches.plugins.module_utils.quorwin_cli import normalize_mac, switch_info

display = Display()

# The fields of a switch that become its host variables; every other key of
# a file is left out (an ansible_* key among them would steer Ansible).
FIELDS = ('mac', 'ip', 'mask', 'gateway', 'dhcp', 'product', 'system_name', 'location', 'firmware',
          'protocol_version', 'loader', 'interface')
# A system name that is a host name as well; any other is no inventory name.
_HOST_NAME = re.compile(r'^[A-Za-z0-9](?:[A-Za-z0-9._-]{0,253}[A-Za-z0-9])?$')


class InventoryModule(BaseInventoryPlugin, Constructable):

    NAME = 'quorwin.switches.quorwin'

    def verify_file(self, path):
        return super(InventoryModule, self).verify_file(path) and path.endswith(('quorwin.yml', 'quorwin.yaml'))

    def parse(self, inventory, loader, path, cache=True):
        super(InventoryModule, self).parse(inventory, loader, path, cache)
        self._read_config_data(path)
        # As written in the file: the option's type would make a relative
        # path absolute from the current folder, not the inventory file's.
        directory = os.path.expanduser(to_native(self._options_written(path).get('directory')
                                                 or self.get_option('directory')))
        if not os.path.isabs(directory):
            directory = os.path.join(os.path.dirname(os.path.abspath(path)), directory)
        directory = os.path.normpath(directory)
        if not os.path.isdir(directory):
            raise AnsibleParserError('directory: %s is no folder (fetch the jump hosts\' files into it)' % directory)

        found = {}  # MAC address: (switch, [jump hosts])
        files, bad = 0, []
        for jump_host in sorted(os.listdir(directory)):
            top = os.path.join(directory, jump_host)
            if not os.path.isdir(top):
                continue
            for file_path, switches in self._files_under(top, bad):
                files += 1
                for switch in switches:
                    if switch['mac'] in found:
                        found[switch['mac']][1].append(jump_host)
                    else:
                        found[switch['mac']] = (switch, [jump_host])
        if bad:
            # No host of this source rather than the hosts of some files: a
            # play would otherwise run on part of the switches without a word.
            raise AnsibleParserError('%d discovery file%s cannot be read: %s' % (
                len(bad), '' if len(bad) == 1 else 's', '; '.join('%s: %s' % b for b in bad)))
        if not files:
            raise AnsibleParserError('%s holds no file ending in %s in a folder of a jump host (fetch the jump '
                                     'hosts\' files into it)' % (directory, self.get_option('suffix')))
        if not found:
            display.warning('%s: the discovery files name no switch' % directory)

        strict = self.get_option('strict')
        for mac, name in self._names(found):
            switch, jump_hosts = found[mac]
            self.inventory.add_host(name)
            for key, value in sorted(switch.items()):
                self.inventory.set_variable(name, key, wrap_var(value))
            self.inventory.set_variable(name, 'run_mode', 'loader' if switch.get('loader') else 'firmware')
            self.inventory.set_variable(name, 'quorwin_jump_host', wrap_var(jump_hosts[0]))
            self.inventory.set_variable(name, 'quorwin_jump_hosts', wrap_var(jump_hosts))
            hostvars = self.inventory.get_host(name).get_vars()
            self._set_composite_vars(self.get_option('compose'), hostvars, name, strict=strict)
            self._add_host_to_composed_groups(self.get_option('groups'), hostvars, name, strict=strict)
            self._add_host_to_keyed_groups(self.get_option('keyed_groups'), hostvars, name, strict=strict)

    def _options_written(self, path):
        try:
            data = self.loader.load_from_file(path, cache=False)
        except Exception:  # pylint: disable=broad-except
            return {}
        return data if isinstance(data, dict) else {}

    def _files_under(self, top, bad):
        """(path, switches) of every file under one jump host's folder, the
        switches in the terms of quorwin_info, of the documented fields
        alone. A file that cannot be read goes to `bad` with the reason."""
        suffix = self.get_option('suffix')
        for folder, folders, files in sorted(os.walk(top)):
            folders.sort()
            for file_name in sorted(files):
                if not file_name.endswith(suffix):
                    continue
                path = os.path.join(folder, file_name)
                try:
                    with open(path, 'rb') as f:
                        data = f.read()
                except (IOError, OSError) as e:
                    bad.append((path, to_native(e)))
                    continue
                if not data.strip():
                    bad.append((path, 'empty (a discovery or a fetch cut short?)'))
                    continue
                try:
                    switches = json.loads(to_text(data, errors='surrogate_or_strict'))
                except (UnicodeError, ValueError) as e:
                    bad.append((path, 'not JSON (%s)' % to_native(e)))
                    continue
                if not isinstance(switches, list) or not all(isinstance(s, dict) for s in switches):
                    bad.append((path, 'not a list of switches as quorwin-cli discover --json or quorwin_info '
                                      'write it'))
                    continue
                kept = []
                for i, switch in enumerate(switches):
                    if normalize_mac(switch.get('mac') if isinstance(switch.get('mac'), str) else None) is None:
                        bad.append((path, 'switch %d has no MAC address' % (i + 1)))
                        break
                    kept.append(switch_info(dict((k, v) for k, v in switch.items() if k in FIELDS)))
                else:
                    yield path, kept

    def _names(self, found):
        """(MAC address, inventory name) of each switch, in MAC order. Names
        that two switches would share, or that a host of the inventory
        already has, are made unique with the MAC address, with a warning."""
        wanted = dict((mac, self._name_of(switch)) for mac, (switch, jump_hosts) in found.items())
        sharing = {}
        for mac in sorted(wanted):
            sharing.setdefault(wanted[mac], []).append(mac)
        taken = set(self.inventory.hosts)
        names = []
        for mac in sorted(wanted):
            name = wanted[mac]
            if len(sharing[name]) > 1:
                reason = 'shared by the switches %s' % ', '.join(sharing[name])
            elif name in taken:
                reason = 'the name of a host already in the inventory'
            else:
                names.append((mac, name))
                continue
            unique = '%s_%s' % (name, mac) if name != mac else mac
            for n in range(2, 1000):
                if unique not in taken and unique not in [other for m, other in names]:
                    break
                unique = '%s_%s_%d' % (name, mac, n)
            display.warning('%s: %s; the switch %s is %s' % (name, reason, mac, unique))
            names.append((mac, unique))
        return names

    def _name_of(self, switch):
        """The name the option hostname gives the switch; its MAC address
        when that field is empty or no host name."""
        hostname = self.get_option('hostname')
        mac = switch['mac']
        value = switch.get(hostname)
        if hostname == 'ip':
            try:
                return str(ipaddress.IPv4Address(to_text(value)))
            except ValueError:
                name = None
        elif hostname == 'system_name':
            name = value if isinstance(value, str) and _HOST_NAME.match(value) else None
        else:
            return mac
        if name is None and value:
            display.warning('the %s of %s is no host name; it is named by its MAC address' % (hostname, mac))
        return name or mac
