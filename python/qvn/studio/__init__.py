"""The studio: a local patch editor in the browser that renders with the
engine on every change.

    python3 -m qvn.studio [FOLDER] [--port N] [--no-browser]

See docs/studio.md for the page, the HTTP interface and the safety model.
"""

from .server import Server, Studio, main

__all__ = ["Server", "Studio", "main"]
