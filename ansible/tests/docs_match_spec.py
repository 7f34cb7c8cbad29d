#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Each module's documented options against its argument_spec: names, type,
elements, required and default, the fragments included (what ansible-test's
validate-modules compares, which needs packages from PyPI).

    docs_match_spec.py COLLECTIONS_DIR NAMESPACE.COLLECTION.MODULE...

Needs ANSIBLE_COLLECTIONS_PATH to hold COLLECTIONS_DIR. Prints each mismatch;
exit status 1 when there is one.
"""
import importlib.util
import json
import os
import subprocess
import sys

import ansible.module_utils.basic


class Captured(Exception):
    def __init__(self, argument_spec):
        super().__init__('argument_spec captured')
        self.argument_spec = argument_spec


def capture(argument_spec, **_):
    raise Captured(argument_spec)


def argument_spec_of(path):
    spec = importlib.util.spec_from_file_location(os.path.basename(path)[:-3], path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    module.AnsibleModule = capture
    try:
        module.main()
    except Captured as c:
        return c.argument_spec
    raise RuntimeError('%s built no AnsibleModule' % path)


def main():
    root, names = sys.argv[1], sys.argv[2:]
    sys.path.insert(0, root)
    ansible.module_utils.basic.AnsibleModule = capture
    docs = json.loads(subprocess.check_output(['ansible-doc', '-j'] + names))
    problems = 0
    for name in names:
        namespace, collection, module = name.split('.')
        path = os.path.join(root, 'ansible_collections', namespace, collection, 'plugins', 'modules', module + '.py')
        documented = docs[name]['doc']['options']
        spec = argument_spec_of(path)
        for option in sorted(set(documented) | set(spec)):
            doc, arg = documented.get(option), spec.get(option)
            if doc is None or arg is None:
                print('%s: option %s is %s' % (name, option, 'not documented' if doc is None else 'not in argument_spec'))
                problems += 1
                continue
            for key, fallback in (('type', 'str'), ('elements', None), ('required', False), ('default', None)):
                if doc.get(key, fallback) != arg.get(key, fallback):
                    print('%s: option %s: %s is %r in the documentation, %r in argument_spec'
                          % (name, option, key, doc.get(key, fallback), arg.get(key, fallback)))
                    problems += 1
    sys.exit(1 if problems else 0)


if __name__ == '__main__':
    main()
