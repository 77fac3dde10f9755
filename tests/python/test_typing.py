"""The type information shipped with the package matches what the module offers."""

import ast
import inspect
import pathlib

import norvane
import norvane.kmer_extractor as kmer_extractor

PACKAGE = pathlib.Path(norvane.__file__).parent
STUB = PACKAGE / "kmer_extractor.pyi"


def stub_tree():
    return ast.parse(STUB.read_text(), filename=str(STUB))


def stub_all(tree):
    for node in tree.body:
        if isinstance(node, ast.Assign) and [t.id for t in node.targets] == ["__all__"]:
            return ast.literal_eval(node.value)
    raise AssertionError("the stub has no __all__")


def test_the_installed_package_carries_its_type_information():
    assert (PACKAGE / "py.typed").is_file()
    assert STUB.is_file()
    assert pathlib.Path(kmer_extractor.__file__).parent == PACKAGE


def test_the_stub_describes_the_module():
    tree = stub_tree()
    names = stub_all(tree)
    assert names[: len(kmer_extractor.__all__)] == kmer_extractor.__all__
    assert names[-4:] == ["process_seqs", "check_specificity", "find_pcr_products", "sketch_genomes"]
    definitions = {node.name: node for node in tree.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    assert set(definitions) >= set(names)

    for name in names:
        if not hasattr(kmer_extractor, name):
            continue  # listed ahead of its arrival in the module
        runtime = getattr(kmer_extractor, name)
        stub = definitions[name]
        if isinstance(stub, ast.FunctionDef):
            parameters = [a.arg for a in stub.args.args + stub.args.kwonlyargs]
            assert parameters == list(inspect.signature(runtime).parameters), name
            keyword_only = [p.name for p in inspect.signature(runtime).parameters.values() if p.kind == p.KEYWORD_ONLY]
            assert [a.arg for a in stub.args.kwonlyargs] == keyword_only, name
            continue
        methods = [node for node in stub.body if isinstance(node, ast.FunctionDef)]

        def decorated(node, test):
            return any(test(decorator) for decorator in node.decorator_list)

        properties = [
            node.name for node in methods if decorated(node, lambda d: isinstance(d, ast.Name) and d.id == "property")
        ]
        setters = [
            node.name
            for node in methods
            if decorated(node, lambda d: isinstance(d, ast.Attribute) and d.attr == "setter")
        ]
        descriptors = [n for n, value in vars(runtime).items() if inspect.isgetsetdescriptor(value)]
        assert properties == descriptors, name
        # A setter exactly where the attribute can be assigned: everywhere but the result's tag and the
        # products of the in-silico PCR.
        read_only = set(descriptors) if name == "PcrProduct" else {"tag"}
        assert setters == [n for n in descriptors if n not in read_only], name
        members = {node.name: node for node in methods}
        if runtime.__text_signature__ is not None:
            parameters = [a.arg for a in members["__new__"].args.args][1:]  # without cls
            assert parameters == list(inspect.signature(runtime).parameters), name
        else:
            assert "__new__" not in members
        assert ast.get_docstring(stub) == runtime.__doc__, name
