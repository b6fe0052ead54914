#!/usr/bin/env python3
"""Runs the Vorel reference service; see README.md in this folder for options and admin routes.

    python3 service/vorel_service.py --port P --data DIR [--user EMAIL:PASSWORD]...
        [--token-lifetime S] [--tls CERT KEY]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vorel_ref.server import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
