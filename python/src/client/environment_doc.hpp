// The environment variables the `from_env` constructors read, as both clients' docstrings list
// them: one text, so that the two lists cannot drift apart from each other or from the registry.
#pragma once

#define VANTOR_ENVIRONMENT_VARIABLES_DOC                                                                          \
  "Supported environment variables:\n"                                                                            \
  "    - ANTHROPIC_API_KEY: Anthropic (Claude)\n"                                                                 \
  "    - OPENAI_API_KEY: OpenAI (GPT)\n"                                                                          \
  "    - AZURE_OPENAI_API_KEY, AZURE_OPENAI_ENDPOINT or AZURE_OPENAI_RESOURCE_NAME,\n"                            \
  "      AZURE_OPENAI_DEPLOYMENT_ID or AZURE_OPENAI_DEPLOYMENT, AZURE_OPENAI_API_VERSION: Azure OpenAI\n"         \
  "    - OPENROUTER_API_KEY: OpenRouter\n"                                                                        \
  "    - GOOGLE_API_KEY or GEMINI_API_KEY: Google AI (Gemini)\n"                                                  \
  "    - GOOGLE_CLOUD_PROJECT or VERTEX_PROJECT, GOOGLE_CLOUD_LOCATION or VERTEX_LOCATION: Google Vertex AI\n"    \
  "      (Application Default Credentials)\n"                                                                     \
  "    - AWS_REGION or AWS_DEFAULT_REGION: AWS Bedrock (uses default credential chain)\n"                         \
  "    - GROQ_API_KEY: Groq\n"                                                                                    \
  "    - MISTRAL_API_KEY: Mistral\n"                                                                              \
  "    - CEREBRAS_API_KEY: Cerebras\n"                                                                            \
  "    - SAMBANOVA_API_KEY: SambaNova\n"                                                                          \
  "    - FIREWORKS_API_KEY: Fireworks AI\n"                                                                       \
  "    - DEEPSEEK_API_KEY: DeepSeek\n"                                                                            \
  "    - XAI_API_KEY: xAI (Grok)\n"                                                                               \
  "    - COHERE_API_KEY or CO_API_KEY: Cohere\n"                                                                  \
  "    - AI21_API_KEY: AI21 Labs\n"                                                                               \
  "    - NVIDIA_API_KEY: NVIDIA NIM\n"                                                                            \
  "    - DATAROBOT_API_KEY: DataRobot\n"                                                                          \
  "    - TOGETHER_API_KEY: Together AI\n"                                                                         \
  "    - PERPLEXITY_API_KEY: Perplexity\n"                                                                        \
  "    - DEEPINFRA_API_KEY: DeepInfra\n"                                                                          \
  "    - NOVITA_API_KEY: Novita AI\n"                                                                             \
  "    - HYPERBOLIC_API_KEY: Hyperbolic\n"                                                                        \
  "    - LAMBDA_API_KEY: Lambda\n"                                                                                \
  "    - FRIENDLI_API_KEY: Friendli\n"                                                                            \
  "    - HUGGINGFACE_API_KEY or HF_TOKEN: HuggingFace\n"                                                          \
  "    - REPLICATE_API_TOKEN: Replicate\n"                                                                        \
  "    - BASETEN_API_KEY, BASETEN_MODEL_ID: Baseten\n"                                                            \
  "    - RUNPOD_API_KEY, RUNPOD_ENDPOINT_ID: RunPod\n"                                                            \
  "    - CLOUDFLARE_API_TOKEN, CLOUDFLARE_ACCOUNT_ID: Cloudflare Workers AI\n"                                    \
  "    - WATSONX_API_KEY, WATSONX_PROJECT_ID, WATSONX_URL: IBM watsonx.ai\n"                                      \
  "    - DATABRICKS_TOKEN, DATABRICKS_HOST: Databricks\n"                                                         \
  "    - BAIDU_API_KEY, BAIDU_SECRET_KEY: Baidu (ERNIE)\n"                                                        \
  "    - ALIBABA_API_KEY, ALIBABA_REGION: Alibaba (Qwen)\n"                                                       \
  "    - VOLCENGINE_API_KEY: Volcengine\n"                                                                        \
  "    - MARITALK_API_KEY: Maritaca\n"                                                                            \
  "    - VOYAGE_API_KEY: Voyage AI\n"                                                                             \
  "    - JINA_API_KEY: Jina AI\n"                                                                                 \
  "    - STABILITY_API_KEY: Stability AI\n"                                                                       \
  "\n"                                                                                                            \
  "A provider whose only missing variable is its key is still registered, and its calls fail\n"                  \
  "with ConfigurationError. Azure, Vertex AI, RunPod, Cloudflare, watsonx, Databricks, Baidu,\n"                 \
  "Alibaba and Maritaca are left out while a variable they require is unset. Ollama and custom\n"                \
  "OpenAI-compatible endpoints are configured only through the providers dictionary.\n"
