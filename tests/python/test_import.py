import vantor


def test_module_imports():
    assert vantor._vantor.__name__ == "vantor._vantor"
