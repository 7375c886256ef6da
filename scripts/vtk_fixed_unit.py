#!/usr/bin/python3
"""Runs the peer VTK benchmark (its path the first argument, the rest its
own arguments) with VTK's opacity unit distance fixed at 0.01, the spacing
at which Caldrith takes each sample's opacity as it is, instead of the
sample distance. VTK then corrects every sample's opacity for the distance
between samples as Caldrith does, and its picture stays the same at every
sample distance: halving it costs what taking twice the samples costs."""
import runpy
import sys

import vtkmodules.all as vtk

REFERENCE_SPACING = 0.01


class FixedUnit(vtk.vtkVolumeProperty):
    def SetScalarOpacityUnitDistance(self, *args):
        # (distance) or (component, distance): the distance is the last.
        super().SetScalarOpacityUnitDistance(*args[:-1], REFERENCE_SPACING)


def main(argv):
    if len(argv) < 2:
        print("usage: vtk_fixed_unit.py PEER_SCRIPT [ARGS...]", file=sys.stderr)
        return 2
    vtk.vtkVolumeProperty = FixedUnit
    # Loaded under its own name: its command-line entry does not run.
    peer = runpy.run_path(argv[1], run_name="peer_vtk_bench")
    return peer["main"](argv[2:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
