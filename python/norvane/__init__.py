"""norvane: finds the regions only a reference genome has, and checks primer pairs for specificity.

The work is done by the native module :mod:`norvane.kmer_extractor`.
"""
