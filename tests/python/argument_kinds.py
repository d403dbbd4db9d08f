"""Argument values shared by the value-class and client tests."""


class Index:
    """Converts to an integer (and so to a float) only through the integer-index protocol."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


# The routing error's text for a model without its provider part, followed by the model.
MODEL_FORMAT_ERROR = "Model must be in 'provider/model' format (e.g., 'openai/gpt-4o'), got: "
