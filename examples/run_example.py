"""The main job on the lambda example: find the regions only the modified lambda has, design one
candidate primer pair per stretch of those regions, and check the pairs against the other lambdas.

    python examples/run_example.py [--out DIR] [--threads N]
"""

import argparse
import pathlib

from norvane.kmer_extractor import PrimerCandidate, check_specificity, process_seqs

HERE = pathlib.Path(__file__).resolve().parent
LAMBDA = HERE / "lambda"

AMPLICON = 200  # bases per candidate region
PRIMER = 20  # bases per primer


def design_candidates(contigs):
    """Cuts every exclusive region into candidate amplicons with a primer at each end."""
    candidates = []
    for contig in contigs:
        for number, region in enumerate(contig.regions, start=1):
            for offset in range(0, len(region.subsequence) - AMPLICON + 1, 1000):
                amplicon = region.subsequence[offset : offset + AMPLICON]
                start = region.start + offset
                candidates.append(
                    PrimerCandidate(
                        header=f"{contig.header}_region_{number}_{start}",
                        region_sequence=amplicon,
                        start=start,
                        end=start + AMPLICON,
                        left_primer_seq=amplicon[:PRIMER],
                        right_primer_seq=amplicon[-PRIMER:],
                        left_primer_offset=0,
                        right_primer_offset=AMPLICON - 1,
                    )
                )
    return candidates


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default="build/example", help="folder for the region files")
    parser.add_argument("--threads", type=int, default=2)
    args = parser.parse_args()
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)

    contigs = process_seqs(
        reference_path=str(LAMBDA / "reference" / "lambda_modified.fasta"),
        sequences_dir=str(LAMBDA / "comparison"),
        k=31,
        num_threads=args.threads,
        min_region_length=100,
        regions_output_path=str(out / "regions.txt"),
        fasta_output_path=str(out / "regions.fa"),
        max_abundance=1,
    )
    candidates = design_candidates(contigs)
    results = check_specificity(
        candidates=candidates,
        sequences_dir=str(LAMBDA / "comparison"),
        similarity_threshold=90.0,
        local_mismatch_threshold=3,
        num_threads=args.threads,
        penalty_array=[1.0, 3.0, 3.0, 3.0, 3.0, 3.0],
    )

    print("\nExclusive regions of the modified lambda:")
    for contig in contigs:
        for region in contig.regions:
            print(f"  {contig.header}  {region.start:>6}-{region.end:<6} {region.end - region.start:>5} bp")
    print(f"\nCandidate primer pairs ({AMPLICON} bp amplicons) against the comparison lambdas:")
    for result in results:
        # Without any occurrence within the distance limit the similarity is a large negative number.
        similarity = f"{result.max_similarity:5.1f}%" if result.max_similarity >= 0 else "  none"
        closest = result.most_similar_target.split(" ")[0] or "-"
        print(f"  {result.region_header:<32} {str(result.tag):<30} similarity {similarity}  closest {closest}")
    print(
        "\nThe random insertions are specific. The reverse-complemented segment shares no k-mer on the"
        "\nreference's strand, so it is exclusive, but the other lambdas hold it on the opposite strand:"
        "\nits primer pairs would amplify them, and the check reports them non-specific."
    )


if __name__ == "__main__":
    main()
