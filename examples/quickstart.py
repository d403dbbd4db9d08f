"""Vantor quick start: one completion and one streamed completion.

Builds a client from the environment. With ANTHROPIC_API_KEY or OPENAI_API_KEY set it asks that
provider once for a whole answer and once for a streamed one; without either it says which
variable to set and exits cleanly, so it also runs offline.

    python examples/quickstart.py
"""

from __future__ import annotations

import os
import sys

from vantor import CompletionRequest, Message, RetryConfig, VantorClient, VantorError

# Which model to ask, by the variable that holds the provider's key (first one set wins).
MODELS = {
    "ANTHROPIC_API_KEY": "anthropic/claude-sonnet-4-20250514",
    "OPENAI_API_KEY": "openai/gpt-4o-mini",
}


def main() -> int:
    # A few quick retries: an example should fail within seconds when the service is unreachable.
    client = VantorClient.from_env(retry_config=RetryConfig.conservative())
    model = next((model for variable, model in MODELS.items() if os.environ.get(variable)), None)
    if model is None:
        print("No provider key found. Set one of these variables to run the example:")
        for variable in MODELS:
            print(f"    export {variable}=...")
        return 0

    print(f"Providers configured: {', '.join(sorted(client.providers()))}")
    try:
        request = CompletionRequest(
            model=model,
            messages=[Message.user("In one sentence: what is a large language model?")],
        ).with_max_tokens(200)
        response = client.complete(request)
        print(f"\n{model} answered:\n{response.text_content()}")

        print("\nStreamed:")
        for chunk in client.complete_stream(request):
            if chunk.text:
                print(chunk.text, end="", flush=True)
        print()
    except VantorError as error:
        print(f"\nThe request failed: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
