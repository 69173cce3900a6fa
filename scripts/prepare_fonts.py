#!/usr/bin/python3
"""Turns the npm font packages into the TrueType files the program ships.

Qt loads TrueType on every platform we build for (Windows' font database does not read WOFF), so
the WOFF files of the packages are unpacked here. Newsreader comes in per-script subsets that all
carry the same family name; loaded side by side, the later subset would hide the earlier one, so
each weight's Latin and Latin Extended subsets are merged into one font named "Newsreader".

Usage: prepare_fonts.py <node_modules folder> <output folder>
"""
import pathlib
import shutil
import sys

from fontTools.merge import Merger, Options
from fontTools.ttLib import TTFont

WEIGHTS = {400: "Regular", 500: "Medium", 600: "SemiBold"}


def plex(modules, out, package, stem):
    source = modules / "@ibm" / package / "fonts" / "complete" / "woff"
    for style in WEIGHTS.values():
        font = TTFont(source / f"{stem}-{style}.woff")
        font.flavor = None
        font.save(out / f"{stem}-{style}.ttf")
    shutil.copyfile(source / "license.txt", out / f"{stem}-OFL.txt")


def set_names(font, family, style):
    name = font["name"]
    for name_id in (1, 2, 4, 6, 16, 17):
        name.removeNames(nameID=name_id)
    # Legacy names (1, 2) only know Regular/Bold; other weights get their own legacy family, as
    # the font tools of the type foundries write them. Typographic names (16, 17) group them all.
    ribbi = style in ("Regular", "Bold")
    name.setName(family if ribbi else f"{family} {style}", 1, 3, 1, 0x409)
    name.setName(style if ribbi else "Regular", 2, 3, 1, 0x409)
    name.setName(f"{family} {style}", 4, 3, 1, 0x409)
    name.setName(f"{family}-{style}".replace(" ", ""), 6, 3, 1, 0x409)
    name.setName(family, 16, 3, 1, 0x409)
    name.setName(style, 17, 3, 1, 0x409)


def newsreader(modules, out):
    source = modules / "@fontsource" / "newsreader" / "files"
    for weight, style in WEIGHTS.items():
        subsets = [source / f"newsreader-{subset}-{weight}-normal.woff" for subset in ("latin", "latin-ext")]
        font = Merger(options=Options(drop_tables=[])).merge([str(p) for p in subsets])
        font.flavor = None
        set_names(font, "Newsreader", style)
        font.save(out / f"Newsreader-{style}.ttf")
    shutil.copyfile(source.parent / "LICENSE", out / "Newsreader-OFL.txt")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    modules = pathlib.Path(sys.argv[1])
    out = pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    plex(modules, out, "plex-sans", "IBMPlexSans")
    plex(modules, out, "plex-mono", "IBMPlexMono")
    newsreader(modules, out)


if __name__ == "__main__":
    main()
