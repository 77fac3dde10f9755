"""`python -m norvane` runs the norvane command."""

from .cli import entry_point

entry_point()
